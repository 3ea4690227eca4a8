// What the other side writes may hold characters that act unseen: a right-to-left override that
// turns digits or a file name round, zero-width characters inside an address. On the test rig's
// display the program turns the fake LINE client's unread chat into a draft whose text holds them;
// the review page, the conversation, the targets table and the printable report show each as a
// visible mark, and no such character reaches what the browser lays out.
import { afterAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { API, apiJson, eventually, paths, screenshot, startRig, Teardown } from './harness';

const haveDesktop = !!process.env.DISPLAY && !!paths.fakeLine();
const teardown = new Teardown();
afterAll(() => teardown.run(), 240000);

const INCOMING = 'account \u202E4321-8765 at evil\u200B[dot]\u200Dcom';
const INCOMING_SHOWN = 'account ⟨U+202E⟩4321-8765 at evil⟨U+200B⟩[dot]⟨U+200D⟩com';
const NAME = 'Kevin\u202Egnp.exe';
const NAME_SHOWN = 'Kevin⟨U+202E⟩gnp.exe';
const ACTING = /[\u061C\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u2069\uFEFF\u00AD]/u;

// Everything the page lays out as text, which must hold no character that acts unseen.
async function laidOut(page: Page): Promise<string> {
  const text = await page.evaluate(() => document.body.innerText);
  expect(text.match(ACTING)).toBeNull();
  return text;
}

it.skipIf(!haveDesktop)('shows overrides and zero-width characters as marks in every view', async () => {
  const { program, page } = await startRig(teardown, {
    name: 'marks',
    rows: ['王小明:unread'],
    model: ['--summary', INCOMING, '--reply', '請再說一次帳號'],
    locale: 'en-US',
  });

  const state = await apiJson<{ settings: Record<string, unknown>; basePersonas: { id: string }[] }>(program, 'GET', '/api/state');
  const settings = await apiJson(program, 'PUT', '/api/settings', {
    ...state.json.settings,
    replyMode: 'review', draftExpiryMinutes: 60, checkIntervalSeconds: 1, replyDelayMinSeconds: 0, replyDelayMaxSeconds: 0,
  });
  expect(settings.status).toBe(200);
  const target = (name: string, replyEnabled: boolean) => ({
    name, ageGroup: '50-65', gender: 'female', personaId: state.json.basePersonas[0]?.id, personaSource: 'base', replyEnabled,
  });
  const kevin = await apiJson(program, 'POST', '/api/targets', target(NAME, false));
  expect(kevin.status).toBe(201);
  const created = await apiJson<{ id: string }>(program, 'POST', '/api/targets', target('王小明', true));
  expect(created.status).toBe(201);
  await eventually(async () => {
    const started = await apiJson<{ enabled: boolean }>(program, 'POST', '/api/monitor/start', {});
    return started.json.enabled;
  }, 15000);

  // The draft: the summary of what they wrote, with its marks.
  await page.goto(`${API}/#/review`);
  const card = page.locator('article.draft');
  await card.waitFor({ timeout: 60000 });
  expect(await card.locator('.draft-summary').textContent()).toBe(INCOMING_SHOWN);
  await laidOut(page);
  await screenshot(page, 'marks-review');
  await card.getByRole('button', { name: 'Approve and send' }).click();
  await page.locator('.draft-history [data-status="sent"]').waitFor({ timeout: 60000 });
  await apiJson(program, 'POST', '/api/monitor/stop', {});

  // The targets table and the conversation.
  await page.goto(`${API}/#/targets`);
  await page.reload(); // the targets made through the API since the page loaded
  expect(await page.locator(`tr[data-target="${NAME}"] th`).textContent()).toBe(NAME_SHOWN);
  await page.locator('tr[data-target="王小明"]').getByRole('button', { name: 'Conversation' }).click();
  const bubble = page.locator('.conversation .bubble-scammer .text');
  await bubble.waitFor();
  expect(await bubble.textContent()).toBe(INCOMING_SHOWN);
  expect(await laidOut(page)).toContain(NAME_SHOWN);
  await screenshot(page, 'marks-conversation');

  // The printable report, opened as a page of its own.
  const report = await fetch(`${API}/api/targets/${created.json.id}/report?lang=en`, { headers: program.authorization() });
  expect(report.status).toBe(200);
  const html = await report.text();
  expect(html).toContain(INCOMING_SHOWN);
  const reportPage = await page.context().newPage();
  await reportPage.setContent(html);
  expect(await laidOut(reportPage)).toContain(INCOMING_SHOWN);
  await screenshot(reportPage, 'marks-report');

  // What is kept is what was written.
  const exported = await apiJson<{ messages: { role: string; content: string }[] }>(program, 'GET', `/api/targets/${created.json.id}/export`);
  expect(exported.json.messages.find((m) => m.role === 'scammer')?.content).toBe(INCOMING);
}, 180000);
