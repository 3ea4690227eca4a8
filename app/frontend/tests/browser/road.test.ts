// The whole road through the browser, once, on the test rig's display: the user sets everything up
// in the page (their OpenAI key, a target with a CJK name and a space, replying on, start), the
// program reads the fake LINE client's chat list, answers the target's chat through the fake model,
// and the overview shows the round trip.
import { afterAll, expect, it } from 'vitest';
import { API, apiJson, eventually, paths, screenshot, startRig, Teardown } from './harness';

const haveDesktop = !!process.env.DISPLAY && !!paths.fakeLine();
const teardown = new Teardown();
afterAll(() => teardown.run(), 240000);

it.skipIf(!haveDesktop)('answers the target set up in the browser and shows the round trip', async () => {
  const { reports, program, page } = await startRig(teardown, {
    name: 'road',
    rows: ['媽媽:unread', 'Zed', '投資顧問 Kevin:unread'],
    model: ['--key', 'sk-road-user-key', '--summary', '對方問我要不要投資，要我加賴 @kevin_invest88 再匯 NT$30,000', '--reply', '我再想想看喔'],
    locale: 'zh-TW',
  });

  await page.goto(`${API}/#/settings`);
  await page.check('#provider-openai');
  await page.fill('#settings-key', 'sk-road-user-key');
  await page.fill('#settings-model', 'gpt-road');
  await page.fill('#settings-checkIntervalSeconds', '1');
  await page.fill('#settings-replyDelayMinSeconds', '0');
  await page.fill('#settings-replyDelayMaxSeconds', '0');
  await page.fill('#settings-idleSecondsBeforeActing', '2');
  await page.getByRole('button', { name: '儲存設定' }).click();
  await page.waitForSelector('.key-state[data-key-state="set"]');

  await page.goto(`${API}/#/targets`);
  await page.getByRole('button', { name: '新增對象' }).click();
  await page.fill('#target-name', '投資顧問 Kevin');
  await page.check('#target-reply');
  await page.getByRole('button', { name: '新增', exact: true }).click();
  await page.locator('tr[data-target="投資顧問 Kevin"]').waitFor();

  await page.goto(`${API}/#/overview`);
  await page.waitForSelector('.status[data-status="stopped"]');
  // The window manager may still be taking on LINE's window: like a user, press Start again while
  // the page says to open LINE's main window first.
  const stop = page.getByRole('button', { name: '停止監控' });
  await eventually(async () => {
    if (await stop.isVisible()) return true;
    await page.getByRole('button', { name: '開始監控' }).click();
    await stop.waitFor({ timeout: 1000 }).catch(() => undefined);
    return stop.isVisible();
  }, 15000).catch(async (error) => {
    throw new Error(`${String(error)}\n${await page.locator('main').textContent()}\n${program.child.output}`);
  });

  await eventually(async () => reports().includes('sent 投資顧問 Kevin\t我再想想看喔'), 60000);
  await eventually(async () => (await page.locator('[data-figure="round-trips"] dd').textContent()) === '1', 30000);
  await screenshot(page, 'road-overview-zh-TW');
  expect(reports().some((r) => r.startsWith('opened 媽媽'))).toBe(false);
  expect(reports().filter((r) => r.startsWith('sent '))).toHaveLength(1);

  // The page pauses the monitor as the panel does, says until when, and resumes it.
  await page.getByRole('button', { name: '暫停 30 分鐘' }).click();
  await page.waitForSelector('.status[data-status="paused_by_user"]');
  expect(await page.locator('.status').textContent()).toContain('暫停到');
  expect((await apiJson(program, 'GET', '/api/monitor/status')).json).toMatchObject({ enabled: true, paused: true });
  await page.getByRole('button', { name: '繼續' }).click();
  await eventually(async () => (await page.locator('.status').getAttribute('data-status')) !== 'paused_by_user', 10000);
  expect(await page.getByRole('button', { name: '暫停 30 分鐘' }).isVisible()).toBe(true);
  await page.getByRole('button', { name: '停止監控' }).click();
  await page.waitForSelector('.status[data-status="stopped"]');

  // What the target revealed is found in the background and shown on its page.
  await eventually(async () => {
    await page.goto(`${API}/#/targets`);
    await page.reload();
    await page.locator('tr[data-target="投資顧問 Kevin"]').getByRole('button', { name: '對話' }).click();
    await page.waitForSelector('.indicators .indicator-list, .indicators p.hint:nth-of-type(2)');
    const text = (await page.locator('.indicators').textContent()) ?? '';
    return text.includes('kevin_invest88') && text.includes('TWD 30000');
  }, 30000);
  await screenshot(page, 'road-indicators-zh-TW');

  // The conversation shows what the other side wrote and what Pemble replied.
  await page.waitForSelector('.bubble-assistant');
  expect(await page.locator('.bubble-scammer .text').textContent()).toBe('對方問我要不要投資，要我加賴 @kevin_invest88 再匯 NT$30,000');
  expect(await page.locator('.bubble-assistant .text').textContent()).toBe('我再想想看喔');
  await screenshot(page, 'road-conversation-zh-TW');
}, 180000);
