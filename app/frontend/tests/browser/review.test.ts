// Review mode through the browser on the test rig's display: the user chooses to review replies in
// Settings, the program turns the fake LINE client's unread chat into a draft, the navigation counts
// it, and the user edits and approves it on the review page; only the edit reaches the chat.
import AxeBuilder from '@axe-core/playwright';
import { readFileSync } from 'node:fs';
import { afterAll, expect, it } from 'vitest';
import { API, apiJson, eventually, paths, screenshot, startRig, Teardown } from './harness';

const haveDesktop = !!process.env.DISPLAY && !!paths.fakeLine();
const teardown = new Teardown();
// What the other side wrote: a link too long for any line, and its domain.
const INCOMING = '他說要我先匯款到 https://pay-verify.com/checkout/a/very/long/path/without/a/break?session=0123456789abcdefghijklmnopqrstuvwxyz';
afterAll(() => teardown.run(), 240000);

it.skipIf(!haveDesktop)('sends only the reply the user edited and approved on the review page', async () => {
  const { reports, program, page } = await startRig(teardown, {
    name: 'review',
    rows: ['Zed', '王小明:unread'],
    model: ['--summary', INCOMING, '--reply', '匯款要去哪裡辦？'],
    locale: 'en-US',
    timeZone: 'Asia/Tokyo',
  });

  await page.goto(`${API}/#/settings`);
  await page.check('#reply-mode-review');
  await page.fill('#settings-draftExpiryMinutes', '60');
  await page.fill('#settings-checkIntervalSeconds', '1');
  await page.fill('#settings-replyDelayMinSeconds', '0');
  await page.fill('#settings-replyDelayMaxSeconds', '0');
  await page.getByRole('button', { name: 'Save settings' }).click();
  await page.getByText('Saved.').waitFor();
  const saved = await apiJson<{ settings: { replyMode: string; draftExpiryMinutes: number } }>(program, 'GET', '/api/state');
  expect(saved.json.settings).toMatchObject({ replyMode: 'review', draftExpiryMinutes: 60 });

  const personas = (await apiJson<{ basePersonas: { id: string }[] }>(program, 'GET', '/api/state')).json.basePersonas;
  const created = await apiJson(program, 'POST', '/api/targets', {
    name: '王小明', ageGroup: '50-65', gender: 'female', personaId: personas[0]?.id, personaSource: 'base', replyEnabled: true,
  });
  expect(created.status).toBe(201);
  // The window manager may still be taking on LINE's window: ask again until monitoring runs.
  await eventually(async () => {
    const started = await apiJson<{ enabled: boolean; testMode: boolean }>(program, 'POST', '/api/monitor/start', {});
    return started.json.enabled && started.json.testMode;
  }, 15000);

  // The draft is counted in the navigation; nothing has been pasted.
  await page.goto(`${API}/#/overview`);
  await page.getByText('Review mode: each reply waits for you under Review before it is sent.').waitFor({ timeout: 60000 });
  await page.locator('nav .badge[data-count="1"]').waitFor({ timeout: 60000 });
  expect(reports().filter((r) => r.startsWith('sent '))).toEqual([]);
  await page.getByRole('link', { name: /^Review/ }).click();
  const card = page.locator('article.draft');
  await card.waitFor();
  expect(await card.locator('h2').textContent()).toBe('Reply to 王小明');
  expect(await card.locator('.draft-summary').textContent()).toBe(INCOMING);
  const picture = card.locator('img.draft-screenshot');
  await eventually(async () => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0));
  const results = await new AxeBuilder({ page }).analyze();
  expect(results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id)).toEqual([]);
  await screenshot(page, 'review-pending-en');

  // A link in the edit is refused and said beside the reply; the plain edit goes out.
  const reply = card.getByLabel('Reply to send');
  expect(await reply.inputValue()).toBe('匯款要去哪裡辦？');
  await reply.fill('加我 LINE 再說 https://pay.example.test');
  await card.getByRole('button', { name: 'Approve and send' }).click();
  await card.locator('.field-error').getByText(/never sends links/).waitFor();
  await reply.fill('我要先問問我女兒，等我一下');
  await card.getByRole('button', { name: 'Approve and send' }).click();

  await eventually(async () => reports().includes('sent 王小明\t我要先問問我女兒，等我一下'), 60000);
  expect(reports().filter((r) => r.startsWith('sent '))).toEqual(['sent 王小明\t我要先問問我女兒，等我一下']);
  expect(reports().some((r) => r.startsWith('opened Zed'))).toBe(false);
  await page.locator('.draft-history [data-status="sent"]').waitFor({ timeout: 30000 });
  expect(await page.locator('nav .badge').count()).toBe(0);
  await screenshot(page, 'review-sent-en');

  const exported = await apiJson<{ messages: { role: string; content: string }[] }>(program, 'GET', `/api/targets/${(created.json as { id: string }).id}/export`);
  expect(exported.json.messages.map((m) => [m.role, m.content])).toEqual([
    ['scammer', INCOMING],
    ['assistant', '我要先問問我女兒，等我一下'],
  ]);

  // The report names the user as the reply's author, in Tokyo's time, in a file named by the
  // contact and the day.
  await page.goto(`${API}/#/targets`);
  await page.locator('tr[data-target="王小明"]').getByRole('button', { name: 'Conversation' }).click();
  await page.locator('.conversation .who').getByText('Edited by you').waitFor();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Printable page (HTML)' }).click(),
  ]);
  const day = new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Tokyo', year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date());
  expect(download.suggestedFilename()).toBe(`王小明_${day}.en.html`);
  const report = readFileSync((await download.path())!, 'utf8');
  expect(report).toContain('This side (edited by you)');
  expect(report).toContain('Asia/Tokyo (UTC+09:00)');
  expect(report).toMatch(/UTC\+09:00<\/span> <span class="utc">\(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC\)/);
  // On a phone the page is one column as wide as the screen (opened as a file is: on a blank page,
  // without the management page's own content security policy).
  await page.setViewportSize({ width: 360, height: 800 });
  await page.goto('about:blank');
  await page.setContent(report);
  expect(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)).toBeLessThanOrEqual(0);
  await screenshot(page, 'report-360-en');
  // On A4 paper (180 mm between the margins) the domain keeps to one line of its column.
  await page.setViewportSize({ width: 680, height: 1000 });
  await page.emulateMedia({ media: 'print' });
  const domain = page.locator('td .value', { hasText: /^pay-verify\.com$/ });
  expect(await domain.evaluate((el) => el.getClientRects().length)).toBe(1);
  await page.emulateMedia({ media: 'screen' });

  // The conversation and what the target revealed open in place on a phone, and the link the
  // other side wrote does not widen the page.
  const targetId = (created.json as { id: string }).id;
  await eventually(async () => {
    const found = await apiJson<{ indicators: { kind: string }[] }>(program, 'GET', `/api/targets/${targetId}/indicators`);
    return found.json.indicators.some((i) => i.kind === 'web_address');
  }, 30000);
  await page.setViewportSize({ width: 360, height: 800 });
  await page.goto(`${API}/#/targets`);
  await page.locator('tr[data-target="王小明"]').getByRole('button', { name: 'Conversation' }).click();
  await page.locator('.indicators .indicator-list').first().waitFor();
  expect(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)).toBeLessThanOrEqual(0);
  await screenshot(page, 'targets-conversation-360-en');
  await apiJson(program, 'POST', '/api/monitor/stop', {});
}, 180000);
