// Compares the dashboard page of two zib builds as a person sees it: every view
// in every theme, wide and narrow, with a fortnight of history and with none,
// screenshotted from each build and compared byte for byte, with the rendered
// markup (less the script) beside them. For changes that must not change the page:
//   node tests/web/compare.mjs BEFORE_BINARY AFTER_BINARY [OUT_DIR]
// Both pages read the same /data (the before build's answer), run on the same
// fixed clock with the same random numbers and with animations stopped, so any
// difference is the page's own. Chromium's raster now and then differs by a few
// anti-aliased pixels between two loads of one page, so a pair that differs is
// rendered again, up to three times, before it counts. Differing shots are kept in OUT_DIR
// (default /tmp/zib-compare) as NAME-before.png and NAME-after.png.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { THEMES, launch, openPage, sampleHistory, startZib } from './harness.mjs';

const [before, after, outArg] = process.argv.slice(2);
if (!before || !after) {
  console.error('usage: node tests/web/compare.mjs BEFORE_BINARY AFTER_BINARY [OUT_DIR]');
  process.exit(2);
}
const out = path.resolve(outArg ?? '/tmp/zib-compare');
await mkdir(out, { recursive: true });

const VIEWS = ['vantor', 'league', 'insights', 'settings'];
const CLOCK = new Date(2030, 0, 10, 15, 30);

// The same sequence of "random" numbers on every page.
function seedRandom() {
  let s = 0x2545f491;
  Math.random = () => {
    s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}

async function dataOf(zib) {
  const url = new URL(zib.url);
  const res = await fetch(`${url.origin}/data?k=${url.searchParams.get('k')}`);
  if (!res.ok) throw new Error(`/data answered ${res.status}`);
  return res.json();
}

async function render(browser, zib, doc, { theme, width, view }) {
  const { page, context, problems } = await openPage(browser, zib.url,
    { theme, width, height: 900, doc, clock: CLOCK, go: false });
  try {
    await context.addInitScript(seedRandom);
    await page.goto(zib.url, { waitUntil: 'load' });
    await page.waitForSelector('#content .hero', { timeout: 5000 }).catch(() => {});
    if (view !== 'vantor') await page.click(`#nav button.nav-pill[data-view=${view}]`);
    await page.mouse.move(0, 0);
    await page.clock.runFor(3000);
    await page.waitForLoadState('networkidle');
    await page.clock.runFor(1000);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    const shot = await page.screenshot({ fullPage: true, animations: 'disabled' });
    // The rendered markup, without the page's own script (whose text is what changed).
    const markup = await page.evaluate(() => {
      const body = document.body.cloneNode(true);
      body.querySelectorAll('script').forEach((s) => s.remove());
      return body.outerHTML;
    });
    return { shot, markup, problems };
  } finally {
    await context.close();
  }
}

const kinds = { data: { history: sampleHistory() }, empty: { history: [] } };
const browser = await launch();
let differing = 0, compared = 0, failed = false;
try {
  for (const [kind, { history }] of Object.entries(kinds)) {
    const zibs = [await startZib({ history, binary: before }), await startZib({ history, binary: after })];
    try {
      const doc = await dataOf(zibs[0]);
      for (const theme of THEMES) for (const width of [1280, 420]) for (const view of VIEWS) {
        const name = `${kind}-${theme}-${width}-${view}`;
        let a, b;
        for (let attempt = 0; attempt < 3; attempt++) {
          [a, b] = [await render(browser, zibs[0], doc, { theme, width, view }),
            await render(browser, zibs[1], doc, { theme, width, view })];
          if (a.shot.equals(b.shot) && a.markup === b.markup) break;
        }
        compared++;
        for (const p of [...a.problems.map((p) => `before: ${p}`), ...b.problems.map((p) => `after: ${p}`)]) {
          failed = true;
          console.error(`${name}: ${p}`);
        }
        const sameShot = a.shot.equals(b.shot), sameMarkup = a.markup === b.markup;
        if (sameShot && sameMarkup) continue;
        differing++;
        console.error(`${name}: ${sameShot ? '' : 'screenshots differ '}${sameMarkup ? '' : 'markup differs'}`);
        await writeFile(path.join(out, `${name}-before.png`), a.shot);
        await writeFile(path.join(out, `${name}-after.png`), b.shot);
        await writeFile(path.join(out, `${name}-before.html`), a.markup);
        await writeFile(path.join(out, `${name}-after.html`), b.markup);
      }
    } finally {
      await Promise.all(zibs.map((z) => z.stop()));
    }
  }
} finally {
  await browser.close();
}
console.log(`compare: ${compared - differing} of ${compared} pages the same`);
process.exitCode = differing || failed ? 1 : 0;
