// The reply providers in Settings, against the real program: a build without the hosted model's key
// does not offer it and starts on the OpenAI account, each row shows its own settings only, and an
// OpenAI-compatible server on a port of its own answers a real request (a persona's review).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  API, apiJson, closeBrowser, eventually, launchBrowser, openContext, startFakeModel, startProgram, startSite, Teardown,
  type Program,
} from './harness';

let browser: Browser;
let site: Awaited<ReturnType<typeof startSite>>;
const teardown = new Teardown();

beforeAll(async () => {
  site = await startSite();
  teardown.add('the stand-in site', () => site.close());
  browser = await launchBrowser();
  teardown.add('the browser', () => closeBrowser(browser));
}, 60000);

afterAll(() => teardown.run(), 240000);

async function settingsPage(program: Program): Promise<Page> {
  const { context, page } = await openContext(browser, program, 'en-US');
  teardown.add('the page', () => context.close());
  await page.goto(`${API}/#/settings`);
  await page.waitForSelector('#provider-openai');
  return page;
}

const visible = async (page: Page, selectors: string[]) =>
  Object.fromEntries(await Promise.all(selectors.map(async (s) => [s, await page.locator(s).isVisible()])));

const FIELDS = ['#settings-key', '#settings-model', '#settings-server-url', '#settings-compatible-key', '#settings-server-model'];

describe('a build without the hosted model', () => {
  let program: Program;
  let model: Awaited<ReturnType<typeof startFakeModel>>;
  beforeAll(async () => {
    const modelDir = mkdtempSync(join(tmpdir(), 'pemble-compatible-'));
    teardown.add('the model\'s directory', () => rmSync(modelDir, { recursive: true, force: true }));
    // The compatible server, with a key of its own, on a port the user names.
    model = await startFakeModel(modelDir, ['--key', 'local-server-key']);
    teardown.add('the compatible server', () => model.child.stop());
    program = await startProgram({ site: site.url, modelBaseUrl: 'http://127.0.0.1:9/v1', hostedKey: '' });
    teardown.add('the program', () => program.stop());
  }, 60000);
  // The next program takes the same port.
  afterAll(() => program.stop(), 60000);

  it('offers the OpenAI account and a compatible server, starting on the OpenAI account', async () => {
    const page = await settingsPage(program);
    expect(await page.locator('#provider-pemble').count()).toBe(0);
    expect(await page.isChecked('#provider-openai')).toBe(true);
    expect(await visible(page, FIELDS)).toEqual({
      '#settings-key': true, '#settings-model': true, '#settings-server-url': false,
      '#settings-compatible-key': false, '#settings-server-model': false,
    });
  });

  it('shows only the compatible server’s settings and asks it for a real answer', async () => {
    const page = await settingsPage(program);
    await page.check('#provider-compatible');
    expect(await visible(page, FIELDS)).toEqual({
      '#settings-key': false, '#settings-model': false, '#settings-server-url': true,
      '#settings-compatible-key': true, '#settings-server-model': true,
    });
    await page.getByRole('button', { name: 'Save settings' }).click();
    expect(await page.locator('#settings-server-url-error').textContent()).toBe('Required.');

    await page.fill('#settings-server-url', model.baseUrl);
    await page.fill('#settings-compatible-key', 'local-server-key');
    await page.fill('#settings-server-model', 'local-vision');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.waitForSelector('.key-state[data-key-state="set"]');
    await page.reload();
    await page.waitForSelector('#provider-compatible');
    expect(await page.isChecked('#provider-compatible')).toBe(true);
    expect(await page.inputValue('#settings-server-url')).toBe(model.baseUrl);
    expect(await page.locator('.key-state').textContent()).toContain('-key');
    expect(await page.content()).not.toContain('local-server-key');

    // A custom persona is reviewed by the chosen model before it is kept: the server answers.
    const created = await apiJson<{ id: string }>(program, 'POST', '/api/catalog/custom/persona',
      { name: 'Aunt May', text: 'A retired teacher who answers slowly.' });
    expect(created.status).toBe(201);
    const reviews = await eventually(async () => {
      const seen = model.requests() as { model: string }[];
      return seen.length ? seen : null;
    });
    expect(reviews.map((request) => request.model)).toEqual(['local-vision']);
  });
});

describe('a build with the hosted model', () => {
  let program: Program;
  beforeAll(async () => {
    program = await startProgram({ site: site.url, modelBaseUrl: 'http://127.0.0.1:9/v1' });
    teardown.add('the program', () => program.stop());
  }, 60000);

  it('starts on the hosted model, which needs nothing set up', async () => {
    const page = await settingsPage(program);
    expect(await page.isChecked('#provider-pemble')).toBe(true);
    expect(await page.locator('[data-provider-note]').textContent()).toBe('Nothing to set up: Pemble’s hosted model answers.');
    expect(Object.values(await visible(page, FIELDS))).toEqual([false, false, false, false, false]);
  });
});
