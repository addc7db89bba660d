// The dashboard page in headless Chromium, served by the real zib over a
// generated history: the page's size, the today view's render time and the
// layout shift of the 30-second redraw. Figures only: nothing here passes or
// fails on a time.
//
//   node bench/page_bench.mjs [--home DIR] [--renders N]
//
// DIR holds the history as a home folder (.claude/projects, .codex/sessions);
// when it is missing, the corpus generator writes one there first (about
// 500 MB, as data_bench does). Needs `npm ci --prefix tests/web` and a build.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'tests/web/package.json'));
const { chromium } = require('playwright-core');

function arg(name, def) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : def;
}
const home = arg('--home', '/tmp/zib-data-bench');
const renders = Number(arg('--renders', '200'));
const build = process.env.ZIB_BUILD_DIR || path.join(root, 'build');

function ensureCorpus() {
  if (fs.existsSync(path.join(home, '.complete'))) return;
  const gen = path.join(build, 'bench/corpus_gen');
  console.log('generating the corpus into', home);
  fs.rmSync(home, { recursive: true, force: true });
  const r = spawnSync(gen, ['--claude', path.join(home, '.claude/projects'), '--codex',
    path.join(home, '.codex/sessions'), '--bytes', '500M', '--sessions', '950',
    '--codex-rollouts', '50', '--big', '1', '--big-bytes', '100M'], { stdio: 'inherit' });
  if (r.status !== 0) throw new Error('corpus_gen failed');
  fs.writeFileSync(path.join(home, '.complete'), 'page_bench\n');
}

function startZib() {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(build, 'cli/zib'), ['--port', '0'], {
      env: { ...process.env, HOME: home, ZIB_CODEX_ROOT: path.join(home, '.codex/sessions') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.on('data', d => {
      out += d;
      const m = out.match(/dashboard:\s+(http:\/\/127\.0\.0\.1:\d+\/\S*)/);
      if (m) resolve({ child, url: m[1] });
    });
    child.on('exit', code => reject(new Error('zib exited ' + code + ': ' + out)));
  });
}

function stats(ms) {
  const s = ms.slice().sort((a, b) => a - b);
  const at = q => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
}

ensureCorpus();
const { child, url } = await startZib();
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const origin = new URL(url).origin;
  const pageBytes = Buffer.byteLength(await (await fetch(origin + '/')).text());
  console.log(`page: ${pageBytes} bytes (${(pageBytes / 1024).toFixed(1)} KiB)`);
  for (const theme of ['sushi', 'racing']) {
    for (const width of [1280, 420]) {
      const ctx = await browser.newContext({ viewport: { width, height: 900 } });
      const page = await ctx.newPage();
      await page.addInitScript(t => localStorage.setItem('zibTheme', t), theme);
      await page.goto(url);
      await page.waitForFunction(() => state.doc !== null, null, { timeout: 120000 });
      // Each render rebuilds the view and forces its layout, as the tick's redraw does.
      const figures = await page.evaluate(n => {
        const time = doc => {
          const ms = [];
          for (let i = 0; i < n; i++) {
            const t0 = performance.now();
            renderToday(doc);
            void document.getElementById('content').offsetHeight;
            ms.push(performance.now() - t0);
          }
          return ms;
        };
        // The busiest board: every metric far past its usual, four icons and a "+".
        const busy = JSON.parse(JSON.stringify(state.doc));
        const typical = busy.ghosts && busy.ghosts.TYPICAL;
        if (typical) for (const k of Object.keys(busy.today)) busy.today[k] = (typical.pace[k] || 1) * 4.5;
        busy.has_data = true;
        return { served: time(state.doc), busy: time(busy), hasData: !!state.doc.has_data };
      }, renders);
      // Layout shift over three real 30-second-style redraws through the data loop.
      const shift = await page.evaluate(async () => {
        let total = 0;
        const po = new PerformanceObserver(list => { for (const e of list.getEntries()) total += e.value; });
        po.observe({ type: 'layout-shift', buffered: false });
        const settle = () => new Promise(r => setTimeout(r, 2200));
        for (let i = 0; i < 3; i++) { await load(false); await settle(); }
        const redraws = total;
        // The control: a 60px bar pushed above the view must register as a shift.
        const bar = document.createElement('div');
        bar.style.height = '60px';
        document.getElementById('content').prepend(bar);
        await settle();
        po.disconnect();
        return { redraws, control: total - redraws };
      });
      console.log(`${theme} @ ${width}px (has_data ${figures.hasData}), ${renders} renders:`);
      console.log(`  served document: ${stats(figures.served)}`);
      console.log(`  busiest board:   ${stats(figures.busy)}`);
      console.log(`  layout shift over 3 redraws: ${shift.redraws.toFixed(4)} (control bar: ${shift.control.toFixed(4)})`);
      await ctx.close();
    }
  }
} finally {
  await browser.close();
  child.kill();
}
