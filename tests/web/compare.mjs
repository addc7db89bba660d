// Compares the dashboard page of two zib builds as a person sees it: every view
// in every theme, wide and narrow, with a fortnight of history, with none, and
// signed in to a stand-in league with a squad board, screenshotted from each
// build and compared byte for byte, with the rendered markup (less the script)
// beside them. For changes that must not change the page:
//   node tests/web/compare.mjs BEFORE_BINARY AFTER_BINARY [OUT_DIR]
// Both pages read the same /data (the before build's answer, or one made to
// order for the signed-in pages, whose /league/* actions are answered here),
// run on the same fixed clock with the same random numbers and with animations
// stopped, so any difference is the page's own. Chromium's raster now and then
// differs by a few anti-aliased pixels between two loads of one page, most
// often on the edge of the refresh button, so that button is masked (its
// markup is still compared) and a pair that differs is rendered again, up to
// five times, before it counts. Differing shots are kept in OUT_DIR (default
// /tmp/zib-compare) as NAME-before.png and NAME-after.png, with their markup.
// ZIB_COMPARE_KEEP=1 keeps the shots of the pages that are the same as well.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { THEMES, launch, leagueDoc, makeDoc, openPage, sampleHistory, startZib } from './harness.mjs';
import * as league from './fake_league.mjs';

const [before, after, outArg] = process.argv.slice(2);
if (!before || !after) {
  console.error('usage: node tests/web/compare.mjs BEFORE_BINARY AFTER_BINARY [OUT_DIR]');
  process.exit(2);
}
const out = path.resolve(outArg ?? '/tmp/zib-compare');
await mkdir(out, { recursive: true });

const VIEWS = ['vantor', 'league', 'insights', 'settings'];
const keepAll = process.env.ZIB_COMPARE_KEEP === '1';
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

// A signed-in account with two squads, its board on the stand-in league, and
// what the page's /league/* actions answer.
function signedIn(base) {
  const teams = [{ id: 'CREW42', name: 'night crew', code: 'CREW42', owner: 'mika' },
    { id: 'OPS7', name: 'ops', code: 'OPS7', owner: 'sam' }];
  const rows = ['mika', 'sam', 'ada', 'lin', 'kofi', 'ren'].map((login, i) => ({
    login, name: login.toUpperCase(), score: 40 - i * 5, score_tokens: 90_000 - i * 9_000, rank: i + 1, rank_tokens: i + 1,
    metrics: { output_tokens: 90_000 - i * 9_000, input_tokens: 4_000, tool_calls: 30 - i, changes: 12 - i },
    agents: ['claude'], insights: { language: ['TypeScript', 'Rust', 'Python', 'Go', 'C++', 'Shell'][i] },
  }));
  league.setBoard({ today: rows, week: rows, alltime: rows, pool: 'all', scope: null,
    metrics: [{ key: 'output_tokens', label: 'Output Tokens' }, { key: 'tool_calls', label: 'Tool Calls' }] });
  const lg = leagueDoc({ configured: true, server_url: base, version: '9.9.9',
    identity: { login: 'mika', name: 'Mika' }, teams, active_team: 'CREW42' });
  const insights = { models: [{ agent: 'claude', model: 'claude-sonnet-4-5', input: 900_000, output: 300_000, cost_usd: 3 }],
    languages: [{ language: 'TypeScript', changes: 9 }], hours: Array.from({ length: 24 }, (_, h) => (h * 7) % 11),
    peak_hour: 15, cost: { total_usd: 3, by_agent: { claude: 3 } } };
  const doc = makeDoc({ today: { output_tokens: 52_000, changes: 9, tool_calls: 40 }, league: lg, insights });
  const actions = { '/league/account-state': { ok: true, devices: [{ id: 'd1', name: 'laptop', tokens: 10_000_000 }],
    history_tokens: 7_000_000, codex_tokens: 0 } };
  return { doc, actions };
}

async function render(browser, zib, doc, actions, { theme, width, view }) {
  const { page, context, problems } = await openPage(browser, zib.url,
    { theme, width, height: 900, doc, clock: CLOCK, go: false });
  try {
    await context.addInitScript(seedRandom);
    if (actions) {
      await page.route((u) => u.origin === zib.origin && u.pathname.startsWith('/league/'), (route) =>
        route.fulfill({ status: 200, contentType: 'application/json',
          body: JSON.stringify(actions[new URL(route.request().url()).pathname] ?? { ok: true }) }));
    }
    await page.goto(zib.url, { waitUntil: 'load' });
    await page.waitForSelector('#content .hero', { timeout: 5000 }).catch(() => {});
    if (view !== 'vantor') await page.click(`#nav button.nav-pill[data-view=${view}]`);
    await page.mouse.move(0, 0);
    await page.clock.runFor(3000);
    await page.waitForLoadState('networkidle');
    await page.clock.runFor(1000);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    const shot = await page.screenshot({ fullPage: true, animations: 'disabled', mask: [page.locator('#refresh')] });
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

const base = await league.start();
const kinds = { data: { history: sampleHistory() }, empty: { history: [] }, signedin: { history: [], ...signedIn(base) } };
const browser = await launch({ trustAnyCertificate: true });
let differing = 0, compared = 0, failed = false;
try {
  for (const [kind, { history, doc: madeDoc, actions }] of Object.entries(kinds)) {
    // both are configured for the stand-in league, which the page's policy then lets it read
    const config = { server_url: base };
    const zibs = [await startZib({ history, config, binary: before }), await startZib({ history, config, binary: after })];
    try {
      const doc = madeDoc ?? await dataOf(zibs[0]);
      for (const theme of THEMES) for (const width of [1280, 420]) for (const view of VIEWS) {
        const name = `${kind}-${theme}-${width}-${view}`;
        let a, b;
        for (let attempt = 0; attempt < 5; attempt++) {
          [a, b] = [await render(browser, zibs[0], doc, actions, { theme, width, view }),
            await render(browser, zibs[1], doc, actions, { theme, width, view })];
          if (a.shot.equals(b.shot) && a.markup === b.markup) break;
        }
        compared++;
        for (const p of [...a.problems.map((p) => `before: ${p}`), ...b.problems.map((p) => `after: ${p}`)]) {
          failed = true;
          console.error(`${name}: ${p}`);
        }
        const sameShot = a.shot.equals(b.shot), sameMarkup = a.markup === b.markup;
        if (sameShot && sameMarkup) {
          if (keepAll) await writeFile(path.join(out, `${name}.png`), b.shot);
          continue;
        }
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
  await league.stop();
}
console.log(`compare: ${compared - differing} of ${compared} pages the same`);
process.exitCode = differing || failed ? 1 : 0;
