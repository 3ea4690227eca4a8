// Runs the real program for the browser tests: `pemble --headless` on a temporary home, with a
// loopback stand-in for the maker's site and the country lookup and the fake chat-completions
// provider as its model, and Debian's Chromium driven through playwright-core.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const API = 'http://127.0.0.1:8891';

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through CTest`);
  return value;
}

export const paths = {
  program: () => required('PEMBLE_PROGRAM'),
  fakeModel: () => required('PEMBLE_FAKE_MODEL_SERVER'),
  fakeLine: () => process.env.PEMBLE_FAKE_LINE_X11 ?? '',
  screenshots: () => process.env.PEMBLE_SCREENSHOT_DIR ?? join(tmpdir(), 'pemble-screenshots'),
};

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// `work`, or a failure naming `what` once it has taken longer than `ms`; the timer ends with it.
export async function within<T>(ms: number, what: string, work: () => Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([work(), late]);
  } finally {
    clearTimeout(timer);
  }
}

// A test file's teardown: every step runs, last added first, each within its own time, even when
// one before it failed or hung, and the failures are reported together at the end, so that no
// process a test started outlives the run.
export class Teardown {
  private readonly steps: { name: string; run: () => unknown }[] = [];

  add(name: string, run: () => unknown): void {
    this.steps.push({ name, run });
  }

  async run(stepMs = 40000): Promise<void> {
    const failures: string[] = [];
    for (const step of this.steps.splice(0).reverse()) {
      try {
        await within(stepMs, step.name, async () => step.run());
      } catch (error) {
        failures.push(`${step.name}: ${String(error)}`);
      }
    }
    if (failures.length) throw new Error(`teardown: ${failures.join('; ')}`);
  }
}

export async function eventually<T>(probe: () => Promise<T | undefined | null | false>, ms = 10000): Promise<T> {
  const deadline = Date.now() + ms;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out${last ? `: ${String(last)}` : ''}`);
    await sleep(100);
  }
}

export const ABOUT_HTML = `<!doctype html><html><head><title>About</title><script>alert(1)</script></head>
<body><main><h1>Pemble keeps scammers busy</h1><p>Made for people targeted by fraud.</p>
<p><a href="https://pemble.example/help">Help</a> <a href="javascript:alert(2)">Bad</a></p>
<form><input name="x"><button>Send</button></form></main></body></html>`;

// The maker's site and the country lookup, on a free loopback port.
export interface Site {
  server: Server;
  url: (path: string) => string;
  close: () => Promise<void>; // with the connections kept alive by its clients
}

export async function startSite(): Promise<Site> {
  const server = createServer((request, response) => {
    const path = (request.url ?? '').split('?')[0];
    const json = (body: unknown) => {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(body));
    };
    if (path === '/lookup/') return json({ country: 'TW' });
    if (path === '/pemble-update.json') {
      return json({ latestVersion: '9.0.0', downloads: { windows: 'https://downloads.example.test/pemble.exe', macos: 'https://downloads.example.test/pemble.dmg' } });
    }
    if (path === '/about_pemble.html' || path === '/about_pemble_ja.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return response.end(ABOUT_HTML);
    }
    response.writeHead(404);
    response.end();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    server,
    url: (path) => `http://127.0.0.1:${port}${path}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

export class Child {
  readonly process: ChildProcess;
  output = '';
  constructor(command: string, args: string[], env: NodeJS.ProcessEnv) {
    this.process = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.process.stdout?.on('data', (chunk) => (this.output += String(chunk)));
    this.process.stderr?.on('data', (chunk) => (this.output += String(chunk)));
  }
  get running() {
    return this.process.exitCode === null && this.process.signalCode === null;
  }
  // Ends the process (SIGKILL when SIGTERM has not within 10 s) and lets go of its pipes, which a
  // process it started could otherwise hold open after it.
  async stop(): Promise<void> {
    if (this.running) {
      const ended = new Promise((resolve) => this.process.once('exit', resolve));
      this.process.kill('SIGTERM');
      const timer = setTimeout(() => this.process.kill('SIGKILL'), 10000);
      await ended;
      clearTimeout(timer);
    }
    for (const stream of [this.process.stdin, this.process.stdout, this.process.stderr]) stream?.destroy();
  }
}

export async function startFakeModel(dir: string, args: string[] = []): Promise<{ child: Child; baseUrl: string; requests: () => unknown[] }> {
  const portFile = join(dir, 'model-port.txt');
  const record = join(dir, 'model-requests.jsonl');
  const child = new Child(paths.fakeModel(), ['--port-file', portFile, '--record', record, ...args], process.env);
  const port = await eventually(async () => {
    if (!child.running) throw new Error(`the fake model ended: ${child.output}`);
    return existsSync(portFile) ? Number(readFileSync(portFile, 'utf8').trim()) || null : null;
  }).catch(async (error: unknown) => {
    await child.stop();
    throw error;
  });
  const requests = () =>
    existsSync(record)
      ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line) as unknown)
      : [];
  return { child, baseUrl: `http://127.0.0.1:${port}/v1`, requests };
}

export interface Program {
  child: Child;
  home: string;
  token: () => string; // the API token, from the api-token file
  // A one-time login into the page, as "Open management" makes: the code in the fragment.
  loginAddress: (page?: string) => Promise<string>;
  authorization: () => Record<string, string>;
  stop: () => Promise<void>;
}

// Starts `pemble --headless` on a fresh home and waits until its API answers. `timeZone` is the
// computer's zone as the program sees it (TZ), which the report's times are in; `hostedKey` is the
// build's key of the hosted model ("": a build without one).
export async function startProgram(options: {
  site: (path: string) => string; modelBaseUrl: string; display?: boolean; timeZone?: string; hostedKey?: string;
}): Promise<Program> {
  const home = mkdtempSync(join(tmpdir(), 'pemble-browser-home-'));
  const env: NodeJS.ProcessEnv = {
    HOME: home,
    PATH: '/usr/bin:/bin',
    LANG: 'C',
    PEMBLE_REGION_LOOKUP_URL: options.site('/lookup/'),
    PEMBLE_UPDATE_URL: options.site('/pemble-update.json'),
    PEMBLE_REMOTE_CATALOG_URL: options.site('/pemble-catalog.php'),
    PEMBLE_REMOTE_METRICS_URL: options.site('/pemble-metrics.php'),
    PEMBLE_ABOUT_URL: options.site('/about_pemble.html'),
    PEMBLE_ABOUT_JA_URL: options.site('/about_pemble_ja.html'),
    PEMBLE_OPENAI_BASE_URL: options.modelBaseUrl,
    PEMBLE_TOLVA_BASE_URL: options.modelBaseUrl,
    PEMBLE_TOLVA_KEY: options.hostedKey ?? 'tolva-test-key',
    PEMBLE_LOG_ENABLED: '1',
    ...(options.timeZone ? { TZ: options.timeZone } : {}),
  };
  for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', ...(options.display ? ['DISPLAY'] : [])]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const child = new Child(paths.program(), ['--headless'], env);
  await eventually(async () => {
    if (!child.running) throw new Error(`pemble ended: ${child.output}`);
    const response = await fetch(`${API}/api/health`);
    return response.ok;
  }, 30000).catch(async (error: unknown) => {
    await child.stop();
    rmSync(home, { recursive: true, force: true });
    throw error;
  });
  const tokenFile = join(home, '.pemble', 'api-token');
  const token = () => (existsSync(tokenFile) ? readFileSync(tokenFile, 'utf8').trim() : '');
  return {
    child,
    home,
    token,
    loginAddress: async (page = '') => {
      const response = await fetch(`${API}/api/session/code`, { method: 'POST', headers: { Authorization: `Bearer ${token()}` } });
      const { code } = (await response.json()) as { code: string };
      return page ? `${API}/#/${page}?login=${code}` : `${API}/#login=${code}`;
    },
    authorization: (): Record<string, string> => (token() ? { Authorization: `Bearer ${token()}` } : {}),
    stop: async () => {
      await child.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// What most browser test files need: the stand-in site, the fake model, the headless program and a
// browser, each ended by the teardown.
export async function startProgramAndBrowser(teardown: Teardown, options: { timeZone?: string } = {}): Promise<{ program: Program; browser: Browser }> {
  const modelDir = mkdtempSync(join(tmpdir(), 'pemble-model-'));
  teardown.add('removing the model\'s directory', () => rmSync(modelDir, { recursive: true, force: true }));
  const site = await startSite();
  teardown.add('the stand-in site', () => site.close());
  const model = await startFakeModel(modelDir);
  teardown.add('the fake model', () => model.child.stop());
  const program = await startProgram({ site: site.url, modelBaseUrl: model.baseUrl, timeZone: options.timeZone });
  teardown.add('the program', () => program.stop());
  const browser = await launchBrowser();
  teardown.add('the browser', () => closeBrowser(browser));
  return { program, browser };
}

export async function apiJson<T = unknown>(program: Program, method: string, path: string, body?: unknown): Promise<{ status: number; json: T }> {
  const response = await fetch(`${API}${path}`, {
    method,
    headers: { ...program.authorization(), ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, json: (text ? JSON.parse(text) : null) as T };
}

// The browsers this process has started: Chromium runs as the leader of a process group of its own.
function browserGroups(): Set<number> {
  const groups = new Set<number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [, ppid, pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (stat.includes('(chromium)') && Number(ppid) === process.pid && Number(pgrp) === Number(entry)) groups.add(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return groups;
}

interface Launched {
  groups: number[];
  dir: string; // the launcher and the browser's log
}
const launched = new WeakMap<Browser, Launched>();

// Debian's Chromium, started through a launcher that gives its output a log file instead of the pipes
// the driver made. Chromium's crash handler runs in a session of its own and inherits that output;
// the driver's close waits until nothing holds its pipes any more, so a crash handler that stayed on
// (a crash report was written when a run of these tests hung) kept the close, and with it the whole
// test run, waiting.
export async function launchBrowser(): Promise<Browser> {
  const dir = mkdtempSync(join(tmpdir(), 'pemble-browser-'));
  const launcher = join(dir, 'chromium');
  writeFileSync(launcher, `#!/bin/sh\nexec /usr/bin/chromium "$@" >>'${join(dir, 'browser.log')}' 2>&1\n`, { mode: 0o755 });
  const before = browserGroups();
  try {
    // Another host name for the loopback address, as a page of another site would be served from.
    const args = [`--host-resolver-rules=MAP ${OTHER_HOST} 127.0.0.1`];
    const browser = await chromium.launch({ executablePath: launcher, headless: true, args });
    launched.set(browser, { groups: [...browserGroups()].filter((group) => !before.has(group)), dir });
    return browser;
  } catch (error) {
    const log = join(dir, 'browser.log');
    throw new Error(`${String(error)}\n${existsSync(log) ? readFileSync(log, 'utf8') : ''}`);
  }
}

// Closes the browser; one that has not closed within 30 s is killed with every process of its group,
// and the close is reported as failed, with the browser's log.
export async function closeBrowser(browser: Browser): Promise<void> {
  const { groups = [], dir = '' } = launched.get(browser) ?? {};
  try {
    await within(30000, 'closing the browser', () => browser.close());
  } catch (error) {
    for (const group of groups) {
      try {
        process.kill(-group, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    throw new Error(`${String(error)} (its log: ${join(dir, 'browser.log')})`);
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
}

export async function openContext(browser: Browser, program: Program, locale: string, width = 1280): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ locale, viewport: { width, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(await program.loginAddress());
  await page.waitForSelector('main h1');
  if (await page.locator('#token-title').count()) throw new Error('the login address did not sign the page in');
  return { context, page };
}

// The rig a flow through the program needs on the test rig's display: the fake LINE client showing
// the given chat rows ("NAME" or "NAME:unread"), the fake model started with the given arguments, the
// stand-in site, the program and a browser page in a locale. The teardown ends each of them.
export async function startRig(
  teardown: Teardown,
  options: { name: string; rows: string[]; model: string[]; locale: string; timeZone?: string },
): Promise<{ reports: () => string[]; program: Program; page: Page }> {
  const dir = mkdtempSync(join(tmpdir(), `pemble-${options.name}-`));
  teardown.add(`removing the ${options.name} test's directory`, () => rmSync(dir, { recursive: true, force: true }));
  const report = join(dir, 'line-report.txt');
  const reports = () => (existsSync(report) ? readFileSync(report, 'utf8').split('\n') : []);
  const rows = options.rows.flatMap((row) => ['--row', row]);
  const line = new Child(paths.fakeLine(), ['--report', report, '--size', '520x820', ...rows], process.env);
  teardown.add('the fake LINE client', () => line.stop());
  await eventually(async () => reports().includes('ready'));

  const model = await startFakeModel(dir, options.model);
  teardown.add('the fake model', () => model.child.stop());
  const site = await startSite();
  teardown.add('the stand-in site', () => site.close());
  const program = await startProgram({ site: site.url, modelBaseUrl: model.baseUrl, display: true, timeZone: options.timeZone });
  teardown.add('the program', () => program.stop());
  const browser = await launchBrowser();
  teardown.add('the browser', () => closeBrowser(browser));
  const { page } = await openContext(browser, program, options.locale);
  return { reports, program, page };
}

// A host name that the browser resolves to the loopback address.
export const OTHER_HOST = 'elsewhere.test';

// A page of another site on the loopback address (another port, or OTHER_HOST): it tries what a
// hostile page would against the program and leaves what it got in window.__results.
export async function startHostileSite(): Promise<{ url: (host?: string) => string; close: () => Promise<void> }> {
  const page = `<!doctype html><html><body><script>
    (async () => {
      const target = ${JSON.stringify(API)};
      const draft = new URLSearchParams(location.search).get('draft') || '1';
      const results = { cookie: document.cookie };
      try {
        const answer = await fetch(target + '/api/state', { credentials: 'include' });
        results.state = 'read ' + answer.status + ' ' + (await answer.text()).slice(0, 40);
      } catch {
        results.state = 'refused';
      }
      results.screenshot = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('shown');
        img.onerror = () => resolve('not shown');
        img.src = target + '/api/drafts/' + draft + '/screenshot';
      });
      window.__results = results;
    })();
  </script></body></html>`;
  const server = createServer((request, response) => {
    if (request.url?.startsWith('/cookies')) {
      // Twenty cookies of 3.9 KB for the loopback address, which every port of it shares.
      const cookies = Array.from({ length: 20 }, (_, i) => `junk${i}=${'x'.repeat(3900)}; Path=/; Max-Age=31536000`);
      response.writeHead(200, { 'Set-Cookie': cookies, 'Content-Type': 'text/html' });
      response.end('<!doctype html><p>cookies</p>');
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(page);
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: (host = '127.0.0.1') => `http://${host}:${port}/`,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

export async function screenshot(page: Page, name: string): Promise<void> {
  const dir = paths.screenshots();
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
}
