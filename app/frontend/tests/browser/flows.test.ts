// The user's flows in the browser, against the real program: languages, targets, personas, the
// OpenAI key, monitoring refused, the conversation export and the about page, each page checked
// with axe-core, by keyboard and at 360 pixels wide, and photographed in every language.
import AxeBuilder from '@axe-core/playwright';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  API, apiJson, eventually, openContext, screenshot, startProgramAndBrowser, Teardown, type Program,
} from './harness';

const PAGES = ['overview', 'review', 'targets', 'personas', 'tactics', 'settings', 'about'] as const;
const LOCALES = [
  { locale: 'zh-TW', lang: 'zh-TW', overview: '總覽' },
  { locale: 'en-US', lang: 'en', overview: 'Overview' },
  { locale: 'ja-JP', lang: 'ja', overview: '概要' },
];

interface State {
  targets: { id: string; name: string; status: string; replyEnabled: boolean; personaId: string; weaponId: string }[];
  customPersonas: { id: string; name: string }[];
  basePersonas: { id: string }[];
}

let program: Program;
let browser: Browser;

const teardown = new Teardown();

beforeAll(async () => {
  ({ program, browser } = await startProgramAndBrowser(teardown, { timeZone: 'Asia/Taipei' }));
}, 60000);

afterAll(() => teardown.run(), 240000);

async function goTo(page: Page, name: string) {
  await page.goto(`${API}/#/${name}`);
  await page.waitForSelector(`nav a[href="#/${name}"][aria-current="page"]`);
  await page.waitForSelector('main h1');
  await page.waitForFunction(() => !document.querySelector('main .loading'));
}

async function state(): Promise<State> {
  return (await apiJson<State>(program, 'GET', '/api/state')).json;
}

describe('languages', () => {
  it.each(LOCALES)('a first visit in $locale speaks $lang and keeps the choice', async ({ locale, lang, overview }) => {
    const { context, page } = await openContext(browser, program, locale);
    expect(await page.locator('main h1').textContent()).toBe(overview);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(lang);
    // The status is in words once the first poll has answered.
    await page.waitForSelector('.status[data-status="stopped"]');
    expect(await page.locator('.status-line').textContent()).not.toContain('stopped');
    await page.selectOption('#language', 'ja');
    await page.reload();
    expect(await page.locator('main h1').textContent()).toBe('概要');
    await context.close();
  });
});

describe('the user sets Pemble up', () => {
  let page: Page;
  beforeAll(async () => {
    ({ page } = await openContext(browser, program, 'en-US'));
    page.on('dialog', (dialog) => void dialog.accept());
  });

  it('refuses to start without a display and says so, instead of asking for LINE’s window', async () => {
    await goTo(page, 'overview');
    await page.getByRole('button', { name: 'Start monitoring' }).click();
    await page.waitForSelector('.status[data-status="display_required"]');
    expect(await page.locator('.status').textContent()).toContain('No display to work on');
    const shown = await page.locator('main').textContent();
    expect(shown).toContain('Pemble is running without a display, so it cannot see LINE.');
    expect(shown).not.toContain('Open the LINE main window');
  });

  it('creates a target with a Chinese name, a built-in persona and a tactic', async () => {
    await goTo(page, 'targets');
    await page.getByRole('button', { name: 'Add a target' }).click();
    // The form takes the focus, and gives it back to the button that opened it.
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('target-name');
    await page.fill('#target-name', '王小明');
    await page.selectOption('#target-persona', 'base:careful-retired-nurse');
    await page.selectOption('#target-weapon', 'base:ask-someone-first');
    await page.check('#target-reply');
    await page.getByRole('button', { name: 'Add target' }).click();
    const row = page.locator('tr[data-target="王小明"]');
    await row.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Add a target');
    expect(await row.textContent()).toContain('Careful Retired Nurse');
    expect(await row.textContent()).toContain('Ask someone first');
    const stored = (await state()).targets.find((t) => t.name === '王小明');
    expect(stored).toMatchObject({ personaId: 'careful-retired-nurse', weaponId: 'ask-someone-first', replyEnabled: true, status: 'active' });
  });

  it('keeps what the user typed when a name is refused', async () => {
    await page.getByRole('button', { name: 'Add a target' }).click();
    await page.fill('#target-name', '王小明');
    await page.getByRole('button', { name: 'Add target' }).click();
    await page.waitForSelector('#target-name-error');
    expect(await page.locator('#target-name-error').textContent()).toBe('Another target already has this name.');
    expect(await page.inputValue('#target-name')).toBe('王小明');
    await page.getByRole('button', { name: 'Cancel' }).click();
  });

  it('opens the conversation under its row with the focus, and downloads the export, equal to the API’s', async () => {
    const id = (await state()).targets.find((t) => t.name === '王小明')!.id;
    const opener = page.locator('tr[data-target="王小明"]').getByRole('button', { name: 'Conversation' });
    await opener.click();
    await page.waitForSelector('.conversation h2');
    expect(await page.evaluate(() => document.activeElement?.closest('.conversation') !== null)).toBe(true);
    expect(await page.evaluate(() =>
      document.querySelector('tr[data-target="王小明"]')?.nextElementSibling?.querySelector('.conversation') !== null)).toBe(true);
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download' }).click()]);
    expect(download.suggestedFilename()).toBe('王小明.conversation.json');
    const downloaded = JSON.parse(readFileSync((await download.path())!, 'utf8'));
    expect(downloaded).toEqual((await apiJson(program, 'GET', `/api/targets/${id}/export`)).json);
    await page.getByRole('button', { name: 'Close' }).click();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-focus-key'))).toBe(`conversation:${id}`);
  });

  it('offers the scam report in three files named by the contact and says where to file it', async () => {
    await page.locator('tr[data-target="王小明"]').getByRole('button', { name: 'Conversation' }).click();
    await page.waitForSelector('.indicators h2');
    // The section's heading shows before its findings have been asked for.
    await eventually(async () => (await page.locator('.indicators').textContent())?.includes('Nothing found yet.'));
    expect(await page.locator('.indicators').textContent()).toContain('local police');
    const files: Record<string, string> = {};
    for (const [name, file] of [
      ['Printable page (HTML)', '王小明.en.html'],
      ['Data (JSON)', '王小明.report.json'],
      ['Spreadsheet (CSV)', '王小明.indicators.csv'],
    ] as const) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name }).click()]);
      expect(download.suggestedFilename()).toBe(file);
      files[file] = readFileSync((await download.path())!, 'utf8');
    }
    // In the computer's zone (the program's TZ), with UTC beside it.
    expect(files['王小明.en.html']).toContain('Asia/Taipei (UTC+08:00)');
    expect(files['王小明.en.html']).not.toContain('All times are UTC');
    await page.getByRole('button', { name: 'Close' }).click();
  });

  it('ends, revives and deletes a target', async () => {
    await page.getByRole('button', { name: 'Add a target' }).click();
    await page.fill('#target-name', 'Amy Chen');
    await page.getByRole('button', { name: 'Add target' }).click();
    const row = page.locator('tr[data-target="Amy Chen"]');
    await row.getByRole('button', { name: 'End' }).click();
    await row.getByRole('button', { name: 'Revive' }).waitFor();
    expect((await state()).targets.find((t) => t.name === 'Amy Chen')?.status).toBe('ended');
    await row.getByRole('button', { name: 'Revive' }).click();
    await row.getByRole('button', { name: 'End' }).waitFor();
    expect((await state()).targets.find((t) => t.name === 'Amy Chen')?.status).toBe('active');
    await row.getByRole('button', { name: 'Delete' }).click();
    await row.waitFor({ state: 'detached' });
    expect((await state()).targets.map((t) => t.name)).toEqual(['王小明']);
  });

  it('refuses a custom persona with a link in words, and takes a clean one with its picture', async () => {
    await goTo(page, 'personas');
    await page.getByRole('button', { name: 'Add a persona' }).click();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('persona-editor-base');
    await page.fill('#persona-editor-name', 'Aunt May');
    await page.fill('#persona-editor-text', 'A retired teacher. Her blog is https://example.test/may.');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.waitForSelector('#persona-editor-text-error');
    expect(await page.locator('#persona-editor-text-error').textContent()).toContain('Pemble refuses persona descriptions that contain links');
    expect(await page.inputValue('#persona-editor-name')).toBe('Aunt May');
    await page.fill('#persona-editor-text', 'A retired teacher who answers slowly and asks her grandson about everything.');
    await page.setInputFiles('#persona-editor-picture', { name: 'may.png', mimeType: 'image/png', buffer: readFileSync(join(__dirname, '..', '..', '..', '..', 'web', 'images', 'logo.png')) });
    await page.waitForSelector('.picture-field img.picture');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.locator('li.card[data-item="Aunt May"]').waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Add a persona');
    const stored = (await apiJson<{ customPersonas: { name: string; imageDataUrl: string }[] }>(program, 'GET', '/api/state')).json.customPersonas;
    expect(stored).toHaveLength(1);
    expect(stored[0]!.imageDataUrl).toMatch(/^data:image\/jpeg;base64,/);
    const size = await page.evaluate(async (url) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      return [image.naturalWidth, image.naturalHeight];
    }, stored[0]!.imageDataUrl);
    expect(Math.max(...size)).toBeLessThanOrEqual(256);
  });

  it('shows a persona without a picture by its initials, named for assistive technology', async () => {
    const created = await apiJson(program, 'POST', '/api/catalog/custom/persona', {
      name: 'Uncle Bob', text: 'A retired bus driver who takes his time and asks his nephew about everything.',
    });
    expect(created.status).toBe(201);
    await page.reload(); // made outside the page
    await goTo(page, 'personas');
    const picture = page.locator('li.card[data-item="Uncle Bob"] .picture-empty');
    await picture.waitFor();
    expect(await picture.getAttribute('role')).toBe('img');
    expect(await picture.getAttribute('aria-label')).toBe('Picture of Uncle Bob');
    expect(await picture.textContent()).toBe('UB');
  });

  it('sets the OpenAI key, shows it masked after a reload, replaces and clears it', async () => {
    await goTo(page, 'settings');
    await page.check('#provider-openai');
    await page.fill('#settings-key', 'sk-browser-first-1234');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.waitForSelector('.key-state[data-key-state="set"]');
    await page.reload();
    await page.waitForSelector('.key-state[data-key-state="set"]');
    const shown = await page.locator('.key-state').textContent();
    expect(shown).toContain('1234');
    expect(shown).not.toContain('sk-browser');
    expect(await page.content()).not.toContain('sk-browser-first');
    expect(await page.isChecked('#provider-openai')).toBe(true);

    await page.getByRole('button', { name: 'Replace the key' }).click();
    await page.fill('#settings-key', 'sk-browser-second-5678');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await eventually(async () => (await page.locator('.key-state').textContent())?.includes('5678'));

    await page.getByRole('button', { name: 'Clear the key' }).click();
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.waitForSelector('.key-state[data-key-state="unset"]');
    const settings = (await apiJson<{ settings: { openAiApiKey: string } }>(program, 'GET', '/api/state')).json.settings;
    expect(settings.openAiApiKey).toBe('');
  });

  it('explains the delay rule next to the field and keeps the values', async () => {
    await page.fill('#settings-replyDelayMinSeconds', '30');
    await page.fill('#settings-replyDelayMaxSeconds', '29');
    await page.getByRole('button', { name: 'Save settings' }).click();
    expect(await page.locator('#settings-replyDelayMaxSeconds-error').textContent()).toBe('The longest wait must not be shorter than the shortest.');
    expect(await page.inputValue('#settings-replyDelayMaxSeconds')).toBe('29');
  });

  it('shows the version, the build date and a short text of its own when the maker’s page cannot be fetched', async () => {
    await page.route('**/api/about', (route) =>
      route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ code: 'about_content_unavailable', message: 'about_content_unavailable' }) }),
    );
    await goTo(page, 'about');
    await page.waitForSelector('.about-offline');
    expect(await page.locator('.build-info').textContent()).toMatch(/^Version \d+\.\d+\.\d+ · Built on \d{4}-\d{2}-\d{2}$/);
    expect(await page.locator('.about-offline').textContent()).toContain('keeps scammers on LINE busy');
    const results = await new AxeBuilder({ page }).analyze();
    expect(results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id)).toEqual([]);
    // Once the page can be fetched again, Retry shows it.
    await page.unroute('**/api/about');
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.waitForSelector('.about-content');
  });

  it('shows the about page from the maker’s site, sanitised', async () => {
    await goTo(page, 'about');
    await page.waitForSelector('.about-content h1');
    expect(await page.locator('.about-content h1').textContent()).toBe('Pemble keeps scammers busy');
    expect(await page.locator('.about-content a[href="https://pemble.example/help"]').getAttribute('target')).toBe('_blank');
    expect(await page.locator('.about-content script, .about-content form, main main').count()).toBe(0);
  });

  it('shows the update with its download links', async () => {
    await goTo(page, 'overview');
    await page.waitForSelector('.update');
    expect(await page.locator('.update h2').textContent()).toBe('Version 9.0.0 is ready to download');
    expect(await page.locator('.update a').evaluateAll((links) => links.map((a) => (a as HTMLAnchorElement).href))).toEqual([
      'https://downloads.example.test/pemble.exe',
      'https://downloads.example.test/pemble.dmg',
    ]);
  });
});

describe('without a session', () => {
  it('asks to sign in instead of breaking when the program refuses the session', async () => {
    const { context, page } = await openContext(browser, program, 'en-US');
    await page.route('**/api/**', (route) =>
      route.fulfill({ status: 401, contentType: 'application/json', body: JSON.stringify({ code: 'token_required', message: 'token_required' }) }),
    );
    await page.reload();
    await page.waitForSelector('#token-title');
    expect(await page.locator('main').textContent()).toContain('Open this page with “Open management” in Pemble’s panel');
    await context.close();
  });
});

describe('a long name', () => {
  it('wraps in the targets table instead of widening it past the window or squeezing the other columns', async () => {
    const personas = (await state()).basePersonas;
    const name = 'W'.repeat(200);
    const created = await apiJson<{ id: string }>(program, 'POST', '/api/targets', {
      name, ageGroup: '20-35', gender: 'female', personaId: personas[0]?.id, personaSource: 'base',
    });
    expect(created.status).toBe(201);
    const { context, page } = await openContext(browser, program, 'en-US');
    try {
      await goTo(page, 'targets');
      await page.getByRole('rowheader', { name }).waitFor();
      const widths = await page.evaluate(() => ({
        table: document.querySelector('table.targets')!.getBoundingClientRect().right,
        window: window.innerWidth,
        page: document.documentElement.scrollWidth,
        tableWidth: document.querySelector('table.targets')!.getBoundingClientRect().width,
        name: document.querySelector('table.targets tbody th[scope="row"]')!.getBoundingClientRect().width,
      }));
      expect(widths.table).toBeLessThanOrEqual(widths.window);
      expect(widths.page).toBeLessThanOrEqual(widths.window);
      // The name wraps in a column of its own width: the persona, the tactic and the status keep theirs.
      expect(widths.name).toBeLessThanOrEqual(widths.tableWidth * 0.25);
    } finally {
      await context.close();
      await apiJson(program, 'DELETE', `/api/targets/${created.json.id}`);
    }
  });
});

describe('every page', () => {
  it.each(LOCALES)('passes axe-core, fits 360 pixels and is photographed in $lang', async ({ locale, lang }) => {
    for (const width of [1280, 360]) {
      const { context, page } = await openContext(browser, program, locale, width);
      for (const name of PAGES) {
        await goTo(page, name);
        if (name === 'about') await page.waitForSelector('.about-content');
        if (name === 'overview') await page.waitForSelector('.status[data-status]');
        await screenshot(page, `${name}-${lang}-${width}`);
        if (width === 360) {
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          expect(overflow, `${name} ${lang}`).toBeLessThanOrEqual(0);
        }
        const results = await new AxeBuilder({ page }).analyze();
        const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
        expect(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), `${name} ${lang} ${width}`).toEqual([]);
      }
      await context.close();
    }
  });

  it.each([1280, 360])('lets the keyboard reach every control at %i pixels', async (width) => {
    const { context, page } = await openContext(browser, program, 'en-US', width);
    for (const name of PAGES) {
      await goTo(page, name);
      if (name === 'about') await page.waitForSelector('.about-content');
      const controls = await page.evaluate(() => {
        const all = [...document.querySelectorAll<HTMLElement>('a[href], button, input, select, textarea, summary, [tabindex]')];
        return all.filter((el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && el.getClientRects().length > 0)
          .map((el, i) => { el.dataset.kb = String(i); return String(i); });
      });
      const reached = new Set<string>();
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      for (let i = 0; i < controls.length + 5; i += 1) {
        await page.keyboard.press('Tab');
        const id = await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.kb ?? '');
        if (id) reached.add(id);
      }
      // Radio buttons of one group take one stop: the group counts as reached through its checked one.
      const missing = await page.evaluate((ids) => ids.filter((id) => {
        const el = document.querySelector<HTMLInputElement>(`[data-kb="${id}"]`);
        return !(el?.type === 'radio' && !el.checked);
      }), controls.filter((id) => !reached.has(id)));
      expect(missing, name).toEqual([]);
      // Every control of a target is on the screen, none cut off at the side.
      if (name === 'targets') {
        const cut = await page.evaluate(() => [...document.querySelectorAll<HTMLElement>('table.targets button, table.targets input')]
          .filter((el) => { const r = el.getBoundingClientRect(); return r.left < 0 || r.right > window.innerWidth; })
          .map((el) => el.getAttribute('aria-label') ?? el.textContent));
        expect(cut, `${name} ${width}`).toEqual([]);
      }
    }
    await context.close();
  });
});
