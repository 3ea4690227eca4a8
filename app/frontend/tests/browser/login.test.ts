// Signing the browser in against the real program: the one-time login address that "Open
// management" opens, the sign-in with the API token, the session kept by its tab alone, and what
// pages of other sites on the same machine get (nothing).
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  API, apiJson, eventually, OTHER_HOST, startHostileSite, startProgramAndBrowser, Teardown, type Program,
} from './harness';

let program: Program;
let browser: Browser;
const teardown = new Teardown();

beforeAll(async () => {
  ({ program, browser } = await startProgramAndBrowser(teardown));
}, 60000);

afterAll(() => teardown.run(), 240000);

// Whether the page shows the program (signed in) or the sign-in form, once it has settled.
async function shown(page: Page): Promise<'signed in' | 'sign-in form'> {
  await page.waitForSelector('main h1');
  await page.waitForFunction(() => !document.querySelector('main .loading'));
  return (await page.locator('#token-title').count()) ? 'sign-in form' : 'signed in';
}

describe('the login address', () => {
  it('signs one tab in once, leaves the address bar and lasts through a reload', async () => {
    const context = await browser.newContext({ locale: 'en-US' });
    const page = await context.newPage();
    const address = await program.loginAddress('targets');
    await page.goto(address);
    expect(await shown(page)).toBe('signed in');
    expect(page.url()).toBe(`${API}/#/targets`);
    await page.waitForSelector('nav a[href="#/targets"][aria-current="page"]');
    await page.reload();
    expect(await shown(page)).toBe('signed in');
    expect(await context.cookies()).toEqual([]);

    // The same address again, in another tab of the same browser: used already.
    const other = await context.newPage();
    await other.goto(address);
    expect(await shown(other)).toBe('sign-in form');
    await other.getByText('This sign-in link was used already or has expired.', { exact: false }).waitFor();
    // Nor does a fresh tab share the first one's session.
    const fresh = await context.newPage();
    await fresh.goto(`${API}/#/overview`);
    expect(await shown(fresh)).toBe('sign-in form');
    await context.close();
  });

  it('is refused once its minute is over', async () => {
    const context = await browser.newContext({ locale: 'en-US' });
    const page = await context.newPage();
    const address = await program.loginAddress();
    await new Promise((resolve) => setTimeout(resolve, 61000));
    await page.goto(address);
    expect(await shown(page)).toBe('sign-in form');
    await context.close();
  }, 90000);
});

describe('the sign-in form', () => {
  it('takes the API token from the file and refuses anything else', async () => {
    const context = await browser.newContext({ locale: 'en-US' });
    const page = await context.newPage();
    await page.goto(`${API}/`);
    expect(await shown(page)).toBe('sign-in form');
    expect(await page.locator('main').textContent()).toContain('api-token');
    await page.getByLabel('API token').fill('0'.repeat(64));
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByText('That is not the API token of the running Pemble.', { exact: false }).waitFor();
    await page.getByLabel('API token').fill(`  ${program.token()}\n`);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.waitForSelector('.status[data-status]');
    expect(await shown(page)).toBe('signed in');
    await page.reload();
    expect(await shown(page)).toBe('signed in');
    await context.close();
  });
});

describe('pages of other sites', () => {
  it('get no answer, no screenshot and no cookie, and their cookies do not lock the page out', async () => {
    const hostile = await startHostileSite();
    const context = await browser.newContext({ locale: 'en-US' });
    try {
      const page = await context.newPage();
      await page.goto(await program.loginAddress());
      expect(await shown(page)).toBe('signed in');

      for (const url of [hostile.url(), hostile.url(OTHER_HOST)]) {
        const other = await context.newPage();
        await other.goto(url);
        const results = await eventually(() => other.evaluate(() => (window as unknown as { __results?: Record<string, string> }).__results));
        expect(results, url).toEqual({ cookie: '', state: 'refused', screenshot: 'not shown' });
        await other.close();
      }

      // The program's port under another host name (a rebound name) is refused outright.
      const rebound = await context.newPage();
      const answer = await rebound.goto(`http://${OTHER_HOST}:8891/api/health`);
      expect(answer?.status()).toBe(403);
      await rebound.close();

      // A page on another port sets a heap of long cookies for the loopback address: the program
      // still answers this tab, which reads none of them.
      const setter = await context.newPage();
      await setter.goto(`${hostile.url()}cookies`);
      expect((await context.cookies(API)).length).toBe(20);
      await page.reload();
      expect(await shown(page)).toBe('signed in');
      expect((await apiJson(program, 'GET', '/api/state')).status).toBe(200);
    } finally {
      await context.close();
      await hostile.close();
    }
  });
});

describe('the development server', () => {
  it('adds no credential to what it passes on, and its own page signs in as the program\'s does', async () => {
    const { createServer } = await import('vite');
    // Wherever the program keeps its token, the development server hands none on.
    process.env.PEMBLE_DATA_DIR = join(program.home, '.pemble');
    const dev = await createServer({ configFile: join(process.cwd(), 'vite.config.ts'), logLevel: 'silent' });
    await dev.listen();
    const context = await browser.newContext({ locale: 'en-US' });
    try {
      const DEV = 'http://127.0.0.1:8890';
      // Another local user, or a script of any page.
      expect((await fetch(`${DEV}/api/state`)).status).toBe(401);
      // A page of another port of the loopback address (the same site to the browser) posting a form.
      const posted = await fetch(`${DEV}/api/monitor/stop`, {
        method: 'POST',
        headers: { Origin: 'http://127.0.0.1:9999', 'Sec-Fetch-Site': 'same-site' },
      });
      expect(posted.status).toBe(403);

      const page = await context.newPage();
      await page.goto(`${DEV}/`);
      expect(await shown(page)).toBe('sign-in form');
      await page.getByLabel('API token').fill(program.token());
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.waitForSelector('.status[data-status]');
      expect(await shown(page)).toBe('signed in');
    } finally {
      await context.close();
      await dev.close();
      delete process.env.PEMBLE_DATA_DIR;
    }
  });
});
