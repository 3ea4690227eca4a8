// First load of the management page on loopback, with 50 targets: the gzipped size of the built
// scripts and styles, and, in headless Chromium, the first contentful paint and the moment the
// overview shows its figures and the monitor's status (Performance API, from navigation start).
//
//   cd app/frontend && PEMBLE_PROGRAM=... PEMBLE_FAKE_MODEL_SERVER=... \
//     npx vite-node ../../bench/frontend/first_load.ts [runs]
// Run inside scripts/isolated.sh bash scripts/test-env.sh (the program's port is fixed).
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import {
  API, apiJson, closeBrowser, launchBrowser, startFakeModel, startProgram, startSite,
} from '../../app/frontend/tests/browser/harness';

const runs = Number(process.argv[2] ?? 10);
const assets = join(process.cwd(), 'dist', 'assets');
let raw = 0;
let gzipped = 0;
for (const file of readdirSync(assets).filter((f) => /\.(js|css)$/.test(f))) {
  const bytes = readFileSync(join(assets, file));
  raw += bytes.length;
  gzipped += gzipSync(bytes, { level: 9 }).length;
}

const site = await startSite();
const modelDir = mkdtempSync(join(tmpdir(), 'pemble-bench-model-'));
const model = await startFakeModel(modelDir);
const program = await startProgram({ site: site.url, modelBaseUrl: model.baseUrl });
const personas = (await apiJson<{ basePersonas: { id: string; ageGroup: string; gender: string }[] }>(program, 'GET', '/api/state')).json.basePersonas;
for (let i = 0; i < 50; i += 1) {
  const persona = personas[i % personas.length]!;
  const { status } = await apiJson(program, 'POST', '/api/targets', {
    name: `Target${i}`, ageGroup: persona.ageGroup, gender: persona.gender, personaId: persona.id,
    personaSource: 'base', replyEnabled: i % 2 === 0,
  });
  if (status !== 201) throw new Error(`target ${i}: ${status}`);
}

const browser = await launchBrowser();
const fcp: number[] = [];
const filled: number[] = [];
for (let run = 0; run < runs; run += 1) {
  const context = await browser.newContext({ locale: 'en-US' });
  // Marks, inside the page, the moment the figures and the monitor's status are both on screen.
  await context.addInitScript(() => {
    const observer = new MutationObserver(() => {
      if (document.querySelector('[data-figure="targets"] dd') && document.querySelector('.status[data-status]:not([data-status=""])')) {
        (window as unknown as { overviewFilled: number }).overviewFilled = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(document, { childList: true, subtree: true, attributes: true });
  });
  const page = await context.newPage();
  await page.goto(program.entry, { waitUntil: 'commit' });
  await page.waitForSelector('[data-figure="targets"] dd');
  await page.waitForSelector('.status[data-status]:not([data-status=""])');
  const [paint, done] = await page.evaluate(() => [
    performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    (window as unknown as { overviewFilled: number }).overviewFilled,
  ]);
  if ((await page.locator('[data-figure="targets"] dd').textContent()) !== '50') throw new Error('not 50 targets');
  if (process.env.BENCH_DEBUG) {
    console.log(await page.evaluate(() => performance.getEntriesByType('resource').map((e) => `${e.name.replace(location.origin, '')} ${e.startTime.toFixed(0)}+${e.duration.toFixed(0)}`).join('\n')));
  }
  fcp.push(paint);
  filled.push(done);
  await context.close();
}
await closeBrowser(browser);
await program.stop();
await model.child.stop();
await site.close();
rmSync(modelDir, { recursive: true, force: true });

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const max = (values: number[]) => Math.max(...values);
console.log(`scripts+styles: ${(raw / 1024).toFixed(1)} KiB raw, ${(gzipped / 1024).toFixed(1)} KiB gzipped`);
console.log(`first contentful paint: median ${median(fcp).toFixed(0)} ms, max ${max(fcp).toFixed(0)} ms (${runs} runs, fresh context each)`);
console.log(`overview filled: median ${median(filled).toFixed(0)} ms, max ${max(filled).toFixed(0)} ms`);
console.log(`page: ${API}/`);
