// Full-page screenshots of the today view in every theme, wide and narrow,
// with a fortnight of history and with none:
//   node tests/web/screenshots.mjs [OUT_DIR]     (default /tmp/zib-shots)
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { THEMES, launch, openPage, sampleHistory, startZib } from './harness.mjs';

const out = path.resolve(process.argv[2] ?? '/tmp/zib-shots');
await mkdir(out, { recursive: true });

const servers = { data: await startZib({ history: sampleHistory() }), empty: await startZib() };
const browser = await launch();
const shots = Object.entries(servers).flatMap(([kind, zib]) =>
  THEMES.flatMap((theme) => [1280, 420].map((width) => ({ kind, zib, theme, width }))));
let failed = false;

async function shoot({ kind, zib, theme, width }) {
  const { page, context, problems } = await openPage(browser, zib.url, { theme, width, height: 900 });
  try {
    await page.waitForSelector('#content .hero', { timeout: 5000 }).catch(() => {});
    await page.waitForTimeout(2000); // let the cars glide and the cells fade in
    const file = path.join(out, `${theme}-${width}-${kind}.png`);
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
