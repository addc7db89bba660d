// Full-page screenshots of every view in every theme, wide and narrow, with
// a fortnight of history and with none:
//   node tests/web/screenshots.mjs [OUT_DIR] [VIEW ...]   (default /tmp/zib-shots, every view)
// The squad and insights views are signed out here (no league to read).
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { THEMES, launch, openPage, sampleHistory, startZib } from './harness.mjs';

const out = path.resolve(process.argv[2] ?? '/tmp/zib-shots');
const VIEWS = process.argv.length > 3 ? process.argv.slice(3) : ['vantor', 'league', 'insights', 'settings'];
await mkdir(out, { recursive: true });

const servers = { data: await startZib({ history: sampleHistory() }), empty: await startZib() };
const browser = await launch();
const shots = Object.entries(servers).flatMap(([kind, zib]) =>
  THEMES.flatMap((theme) => [1280, 420].flatMap((width) =>
    VIEWS.map((view) => ({ kind, zib, theme, width, view })))));
let failed = false;

async function shoot({ kind, zib, theme, width, view }) {
  const { page, context, problems } = await openPage(browser, zib.url, { theme, width, height: 900 });
  try {
    await page.waitForSelector('#content .hero', { timeout: 5000 }).catch(() => {});
    if (view !== 'vantor') await page.click(`#nav button.nav-pill[data-view=${view}]`);
    await page.waitForTimeout(2000); // let the cars glide and the cells fade in
    const name = view === 'vantor' ? `${theme}-${width}-${kind}` : `${theme}-${width}-${kind}-${view}`;
    const file = path.join(out, `${name}.png`);
    await page.screenshot({ path: file, fullPage: true });
    console.log(file);
    for (const p of problems) {
      failed = true;
      console.error(`  ${theme} ${width} ${kind}: ${p}`);
    }
  } finally {
    await context.close();
  }
}

try {
  // A few pages at a time.
  const queue = [...shots];
  await Promise.all(Array.from({ length: 4 }, async () => {
    while (queue.length) await shoot(queue.shift());
  }));
} finally {
  await browser.close();
  await Promise.all(Object.values(servers).map((z) => z.stop()));
}
process.exitCode = failed ? 1 : 0;
