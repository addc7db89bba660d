// The dashboard page in a real browser: the page comes from a real zib, and
// most cases answer /data with a document made to order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  GHOSTS, METRIC_KEYS, THEMES, emptyDoc, every, launch, makeDoc, openPage, sampleHistory, startZib,
  textOf, until,
} from './harness.mjs';

let zib, browser;
before(async () => {
  zib = await startZib();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await zib?.stop();
});

// A page on the shared zib, closed when the test ends.
async function open(t, opts = {}, server = zib) {
  const o = await openPage(browser, server.url, opts);
  t.after(() => o.context.close());
  return o;
}

const waitText = (page, selector, want) => until(page, (p) => textOf(p, selector), want);

async function refresh(o, doc) {
  o.setDoc(doc);
  await o.page.click('#refresh');
}

const MOODS = ['sleepy', 'sad', 'star', 'happy', 'cheer'];

function readHero(page) {
  return page.evaluate((moods) => {
    const q = (s) => document.querySelector('#content ' + s);
    const t = (s) => q(s)?.textContent.replace(/\s+/g, ' ').trim() ?? null;
    const mascot = q('.hero .mascot');
    return {
      mood: mascot ? moods.filter((m) => mascot.classList.contains(m)).join(' ') : null,
      headline: t('.hero .bubble .headline'),
      line: t('.hero .bubble .line'),
      flag: q('.flag-banner') ? [t('.flag-banner .flag-title'), t('.flag-banner .flag-sub')] : null,
    };
  }, MOODS);
}

const readFoodCells = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#content .food-board .food-cell')].map((c) => {
    const t = (s) => c.querySelector(s)?.textContent.replace(/\s+/g, ' ').trim() ?? null;
    return {
      metric: c.dataset.metric,
      icons: c.querySelectorAll('.food-icons .meter-icon').length,
      plus: !!c.querySelector('.food-icons .plus'),
      noUsual: t('.food-icons') === 'no usual yet',
      value: t('.food-value'),
      caption: t('.food-caption') || null,
    };
  }));

const readTrack = (page) => page.evaluate(() => {
  const t = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;
  return {
    lanes: [...document.querySelectorAll('#content .race-track .lane')].map((l) => ({
      racer: l.dataset.racer, gap: t(l.querySelector('.lane-gap')), speedLines: !!l.querySelector('.speed-lines'),
    })),
    footer: t(document.querySelector('#content .race-footer')),
  };
});

const lapRows = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#content table.lap-table tbody tr')].map((r) => r.dataset.racer));

const LABELS = {
  sushi: ['zib', 'your coding buddy', 'a gentle race against yourself · zib cheers either way 🍣', 'today', 'squad', 'insights', 'settings'],
  egg: ['zib', 'your coding buddy', 'a gentle race against yourself · zib cheers either way 💛', 'today', 'squad', 'insights', 'settings'],
  pizza: ['zib', 'your coding buddy', 'a gentle race against yourself · zib cheers either way 🍕', 'today', 'squad', 'insights', 'settings'],
  eagle: ['ZIB', 'freedom mode', 'liberty, velocity, and one extremely serious eagle 🦅', 'today', 'union', 'intel', 'arsenal'],
  racing: ['ZIB', 'race engineer', 'lights out - you vs your ghost 🏁', 'lap', 'grid', 'telemetry', 'garage'],
  jungle: ['zib', 'into the wild', 'a gentle race against yourself · zib runs wild with you 🌴', 'today', 'squad', 'insights', 'settings'],
};

const readShell = (page) => page.evaluate(() => {
  const t = (s) => document.querySelector(s)?.textContent.replace(/\s+/g, ' ').trim() ?? null;
  return {
    theme: document.documentElement.dataset.theme ?? null,
    labels: [t('#brand .brand-word'), t('#brand .brand-sub'), t('#footer'),
      ...[...document.querySelectorAll('#nav button.nav-pill')].map((b) => b.textContent.trim())],
  };
});

// Four ghosts, all behind today on every metric: a clean sweep.
const SWEEP = makeDoc({
  today: { ...every(100), output_tokens: 12000, input_tokens: 3400 },
  ghosts: Object.fromEntries(GHOSTS.map((g) => [g, every(50)])),
});

describe('serving', () => {
  it('answers the page from / and it loads without a problem', async (t) => {
    const res = await fetch(zib.url);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    assert.match(await res.text(), /<html/i);
    const { problems } = await open(t);
    assert.deepEqual(problems, []);
  });
});

describe('page shell and themes', () => {
  it('titles the page the same in every theme', async (t) => {
    const { page } = await open(t, { theme: 'racing', doc: SWEEP });
    assert.equal(await page.title(), 'zib · your coding buddy');
  });

  it('labels brand, footer and navigation by theme, and an unknown theme acts as sushi', async (t) => {
    const { page, problems } = await open(t, { theme: 'foo', doc: SWEEP });
    await until(page, readShell, { theme: 'sushi', labels: LABELS.sushi });
    for (const theme of THEMES) {
      await page.evaluate((k) => localStorage.setItem('zibTheme', k), theme);
      await page.reload();
      await until(page, readShell, { theme, labels: LABELS[theme] });
    }
    assert.deepEqual(problems, []);
  });

  it('sets data-theme in the head, before the body exists', async (t) => {
    const o = await open(t, { theme: 'racing', doc: SWEEP, go: false });
    await o.context.addInitScript(() => {
      const seen = new MutationObserver(() => {
        if (!document.body) return;
        window.themeAtBody = document.documentElement.dataset.theme ?? null;
        seen.disconnect();
      });
      seen.observe(document, { childList: true, subtree: true });
    });
    await o.page.goto(zib.url);
    assert.equal(await o.page.evaluate(() => window.themeAtBody), 'racing');
  });

  it('switches views with the navigation pills', async (t) => {
    // The squad and insights views read the league's public board, which is
    // out of reach here, so this case does not look at problems.
    const { page } = await open(t, { doc: SWEEP });
    const readViews = (p) => p.evaluate(() => ({
      active: [...document.querySelectorAll('#nav button.nav-pill.active')].map((b) => b.dataset.view),
      shown: ['content', 'league-view', 'insights-view', 'settings-view']
        .filter((id) => !document.getElementById(id)?.hidden),
    }));
    await until(page, readViews, { active: ['vantor'], shown: ['content'] });
    for (const [view, area] of [['settings', 'settings-view'], ['insights', 'insights-view'],
      ['league', 'league-view'], ['vantor', 'content']]) {
      await page.click(`#nav button.nav-pill[data-view=${view}]`);
      await until(page, readViews, { active: [view], shown: [area] });
    }
  });

  it('chooses a theme in the settings view and mirrors it to the program', async (t) => {
    const { page, problems } = await open(t, { doc: SWEEP });
    await page.click('#nav button.nav-pill[data-view=settings]');
    await page.click('.theme-card[data-theme-key=racing]');
    await until(page, readShell, { theme: 'racing', labels: LABELS.racing });
    const config = path.join(zib.home, '.rovurozuduza', 'config.json');
    await until(page, async () => JSON.parse(fs.readFileSync(config, 'utf8')).theme, 'racing');
    assert.equal(await page.evaluate(() => localStorage.getItem('zibTheme')), 'racing');
    assert.equal(await page.getAttribute('.theme-card[aria-pressed=true]', 'data-theme-key'), 'racing');
    assert.deepEqual(problems, []);
  });

  it('a ghost unticked in the settings view leaves the lap table', async (t) => {
    const { page, problems } = await open(t, { doc: SWEEP });
    await until(page, lapRows, ['YOU', ...GHOSTS]);
    await page.click('#nav button.nav-pill[data-view=settings]');
    await page.click('input[data-ghost=RECORD]');
    await page.click('#nav button.nav-pill[data-view=vantor]');
    await until(page, lapRows, ['YOU', ...GHOSTS.filter((g) => g !== 'RECORD')]);
    assert.equal(await page.evaluate(() => localStorage.getItem('g_RECORD')), '0');
    assert.deepEqual(problems, []);
  });

  it('works with storage blocked: sushi look, today view rendered', async (t) => {
    const { page, problems } = await open(t, { storage: 'blocked', doc: SWEEP });
    await until(page, readShell, { theme: 'sushi', labels: LABELS.sushi });
    await until(page, (p) => readHero(p).then((h) => h.mood), 'star');
    assert.equal((await readFoodCells(page)).length, 8);
    assert.deepEqual(problems, []);
  });

  it('shows the computed time, or --:--:-- when the document has none', async (t) => {
    const o = await open(t, { doc: makeDoc({ computed_at: '12:34:56' }) });
    await waitText(o.page, '#status-time', '12:34:56');
    await refresh(o, makeDoc({ computed_at: undefined }));
    await waitText(o.page, '#status-time', '--:--:--');
    assert.deepEqual(o.problems, []);
  });

  for (const doc of ['fail', 'notjson']) {
    it(`says it couldn't load when /data is ${doc === 'fail' ? 'unreachable' : 'not JSON'}`, async (t) => {
      const { page, problems } = await open(t, { doc });
      await until(page, (p) => textOf(p, '#content .empty').then((s) => /^couldn't load: \S/.test(s ?? '')), true);
      assert.deepEqual(problems, []);
    });
  }

  it('shows an error toast when a refresh fails outside the today view', async (t) => {
    const o = await open(t, { doc: SWEEP });
    await until(o.page, (p) => readHero(p).then((h) => h.mood), 'star');
    await o.page.click('#nav button.nav-pill[data-view=settings]');
    await refresh(o, 'fail');
    await waitText(o.page, '.toast.error', "couldn't reach zib's local server 😕");
    assert.deepEqual(o.problems, []);
  });
});

describe('today view: food board', () => {
  it('formats each metric value', async (t) => {
    const cases = [
      ['output_tokens', 999, '999'],
      ['output_tokens', 1500, '2k'],
      ['output_tokens', 2_340_000, '2.3M'],
      ['output_tokens', 1_250_000_000, '1.25B'],
      ['input_tokens', 2_340_000, '2.3M'],
      ['efficiency', 950, '950/h'],
      ['efficiency', 12_000, '12k/h'],
      ['efficiency', 2_500_000, '2.5M/h'],
      ['leverage_ratio', 2.5, '2.5×'],
      ['leverage_ratio', 3, '3.0×'],
      ['changes', 1234.4, '1,234'],
      ['changes', undefined, '-'],
      ['efficiency', undefined, '-'],
    ];
    const o = await open(t, { doc: makeDoc() });
    for (const [metric, value, shown] of cases) {
      await refresh(o, makeDoc({ today: { ...every(7), [metric]: value } }));
      await waitText(o.page, `#content .food-cell[data-metric=${metric}] .food-value`, shown);
    }
    assert.deepEqual(o.problems, []);
  });

  it('fills icons and captions by today against the usual pace', async (t) => {
    // One metric per case; the ratio is today over TYPICAL's pace, or over
    // RECORD's when TYPICAL's is 0.
    const cases = [
      { metric: 'changes', today: 50, typical: 0, record: 200, icons: 1, plus: false, caption: '▼ 0.3× usual' },
      { metric: 'output_tokens', today: 4000, typical: 1000, record: 1000, icons: 4, plus: false, caption: '▲ 4× usual' },
      { metric: 'input_tokens', today: 4010, typical: 1000, record: 1000, icons: 4, plus: true, caption: '▲ 4× usual' },
      { metric: 'tool_calls', today: 5, typical: 100, record: 100, icons: 1, plus: false, caption: '▼ <0.1× usual' },
      { metric: 'files_touched', today: 15, typical: 10, record: 10, icons: 2, plus: false, caption: '▲ 1.5× usual' },
      { metric: 'messages_sent', today: 20, typical: 10, record: 10, icons: 2, plus: false, caption: '▲ 2× usual' },
      { metric: 'efficiency', today: 1240, typical: 100, record: 100, icons: 4, plus: true, caption: '▲ 12× usual' },
      { metric: 'leverage_ratio', today: 3, typical: 0, record: 0, icons: 0, plus: false, caption: null },
    ];
    const pick = (key) => Object.fromEntries(cases.map((c) => [c.metric, c[key]]));
    const doc = makeDoc({ today: pick('today'), ghosts: { TYPICAL: pick('typical'), RECORD: pick('record') } });
    const { page, problems } = await open(t, { doc });
    const cells = await until(page, (p) => readFoodCells(p).then((c) => c.map((x) => x.metric)), METRIC_KEYS)
      .then(() => readFoodCells(page));
    for (const c of cases) {
      const cell = cells.find((x) => x.metric === c.metric);
      assert.deepEqual(
        { icons: cell.icons, plus: cell.plus, noUsual: cell.noUsual, caption: cell.caption },
        { icons: c.icons, plus: c.plus, noUsual: c.icons === 0, caption: c.caption },
        c.metric);
    }
    assert.deepEqual(problems, []);
  });

  it('has no usual yet on a first day', async (t) => {
    const { page, problems } = await open(t, { doc: makeDoc({ today: every(5) }) });
    const cells = await until(page, (p) => readFoodCells(p).then((c) => c.length), 8).then(() => readFoodCells(page));
    for (const c of cells) {
      assert.deepEqual([c.noUsual, c.icons, c.caption], [true, 0, null], c.metric);
    }
    assert.deepEqual(problems, []);
  });

  it('shows the work card only when there was work', async (t) => {
    const o = await open(t, { doc: makeDoc({ work_tokens: { total: 15_400, output: 12_000, input: 3_400, cache_created: 0 } }) });
    await until(o.page, (p) => textOf(p, '#content .work-card').then((s) =>
      /≈ 15K tokens of work today/.test(s) && /12K output · 3K input · 0 cache created/.test(s)), true);
    await refresh(o, makeDoc({ computed_at: '10:00:01', work_tokens: { total: 0, output: 0, input: 0, cache_created: 0 } }));
    await waitText(o.page, '#status-time', '10:00:01');
    assert.equal(await o.page.locator('#content .work-card').count(), 0);
    assert.deepEqual(o.problems, []);
  });
});

describe('today view: lap table', () => {
  // Ghosts arrive out of order; the table lists them RECORD first.
  const base = makeDoc({
    today: { ...every(100), output_tokens: 5000 },
    ghosts: { RECORD: { ...every(200), output_tokens: 2_340_000 }, TYPICAL: every(50), YESTERDAY: every(50), '7D_AVG': every(300) },
  });
  const doc = { ...base, ghosts: Object.fromEntries(['7D_AVG', 'YESTERDAY', 'TYPICAL', 'RECORD'].map((g) => [g, base.ghosts[g]])) };
  const readTable = (p) => p.evaluate(() =>
    [...document.querySelectorAll('#content table.lap-table tbody tr')].map((r) => [
      r.dataset.racer, r.cells[0]?.textContent.replace(/\s+/g, ' ').trim(), r.cells[2]?.textContent.trim()]));

  for (const [theme, you] of [['sushi', '🩷 you, now'], ['racing', '🏎️ YOU']]) {
    it(`lists you, then each ghost's pace with its verdict (${theme})`, async (t) => {
      const { page, problems } = await open(t, { theme, doc });
      await until(page, readTable, [
        ['YOU', you, '5k'],
        ['RECORD', 'record 💪', '2.3M'],
        ['TYPICAL', 'typical 🏆', '50'],
        ['YESTERDAY', 'yesterday 🏆', '50'],
        ['7D_AVG', '7-day 💪', '300'],
      ]);
      assert.deepEqual(problems, []);
    });
  }
});

describe('today view: mood', () => {
  const ghosts = (paces) => Object.fromEntries(Object.entries(paces).map(([g, v]) => [g, every(v)]));
  const cases = [
    {
      name: 'no data',
      doc: emptyDoc(),
      want: { mood: 'sleepy', headline: 'Ready when you are ☀️', line: 'No code yet today - open Claude Code or Codex and I’ll start cheering.' },
      flag: null,
    },
    {
      name: 'every ghost beaten',
      doc: SWEEP,
      want: { mood: 'star', headline: 'You’re beating every past you! 🌟', line: 'Ahead of all 4 of your past selves. Iconic.' },
      flag: ['fastest lap', 'personal-best pace right now'],
    },
    {
      name: 'every ghost beaten, ten minutes on',
      doc: makeDoc({ now_secs: 36_600, today: { ...every(100), changes: 12.4 }, ghosts: ghosts({ RECORD: 5, TYPICAL: 5 }) }),
      want: { mood: 'star', headline: 'Clean sweep - #1 against yourself! 🏆', line: 'Look at you go, 12 changes and counting!' },
      flag: ['fastest lap', 'personal-best pace right now'],
    },
    {
      name: 'half beaten, tie on the nudge goes to the earlier ghost',
      doc: makeDoc({ today: every(100), ghosts: ghosts({ RECORD: 200, TYPICAL: 50, YESTERDAY: 200, '7D_AVG': 50 }) }),
      want: { mood: 'happy', headline: 'You’re ahead of most of you 💪', line: 'Beating 2 of 4 past selves - record-you is the one to catch.' },
      flag: ['green flag', 'track clear, you are flying'],
    },
    {
      name: 'half beaten, nobody ahead on changes',
      doc: makeDoc({ today: every(100), ghosts: { RECORD: { ...every(200), changes: 50 }, TYPICAL: every(50) } }),
      want: { mood: 'happy', headline: 'You’re ahead of most of you 💪', line: 'Beating 1 of 2 past selves.' },
      flag: ['green flag', 'track clear, you are flying'],
    },
    {
      name: 'one of four beaten, nudged towards the furthest ahead',
      doc: makeDoc({ today: every(100), ghosts: ghosts({ RECORD: 150, TYPICAL: 120, YESTERDAY: 400, '7D_AVG': 50 }) }),
      want: { mood: 'cheer', headline: 'Past-you is beating you 📋', line: 'yesterday-you is 75% ahead right now. No panic, no cope. Ship the next thing.' },
      flag: ['safety car', 'close the gap, catch the pack'],
    },
    {
      name: 'first day',
      doc: makeDoc({ today: every(3) }),
      want: { mood: 'cheer', headline: 'Past-you is beating you 📋', line: 'No panic, no cope. Ship the next thing.' },
      flag: ['safety car', 'close the gap, catch the pack'],
    },
    {
      name: 'far behind usual-you (it outranks the sweep)',
      doc: makeDoc({ today: { ...every(100), changes: 20, output_tokens: 40, tool_calls: 60 }, ghosts: ghosts({ TYPICAL: 100 }) }),
      want: { mood: 'sad', headline: 'ZIB has entered the chat 📋', line: 'usual-you is lapping you by 60%. respectfully, this is not unserious hours.' },
      flag: ['red flag', 'box box - regroup and reset'],
    },
    {
      name: 'exactly half behind usual-you, ten minutes on',
      doc: makeDoc({ now_secs: 36_600, today: { ...every(100), changes: 50, output_tokens: 50, tool_calls: 50 }, ghosts: ghosts({ TYPICAL: 100 }) }),
      want: { mood: 'sad', headline: 'You are behind behind 📉', line: '50% off your normal pace. close the extra tabs and produce evidence.' },
      flag: ['red flag', 'box box - regroup and reset'],
    },
    {
      name: 'just short of half behind usual-you',
      doc: makeDoc({ today: { ...every(100), changes: 51, output_tokens: 51, tool_calls: 51 }, ghosts: ghosts({ TYPICAL: 100 }) }),
      want: { mood: 'star', headline: 'You’re beating every past you! 🌟', line: 'Ahead of all 1 of your past selves. Iconic.' },
      flag: ['fastest lap', 'personal-best pace right now'],
    },
  ];

  for (const theme of ['sushi', 'racing']) {
    it(`picks mood, headline and line by the ghosts beaten (${theme})`, async (t) => {
      // In racing the flag banner tells the mood; elsewhere the bubble does.
      const read = theme === 'racing'
        ? (p) => readHero(p).then((h) => ({ mood: h.mood, flag: h.flag }))
        : (p) => readHero(p).then(({ flag, ...h }) => h);
      const o = await open(t, { theme, doc: cases[0].doc });
      for (const c of cases) {
        await refresh(o, c.doc);
        const want = theme === 'racing' ? { mood: c.want.mood, flag: c.flag } : c.want;
        await until(o.page, read, want).catch((e) => {
          e.message = `${c.name}: ${e.message}`;
          throw e;
        });
      }
      assert.deepEqual(o.problems, []);
    });
  }

  it('shows only the hero and the empty state without data', async (t) => {
    const { page, problems } = await open(t, { theme: 'racing', doc: emptyDoc() });
    await until(page, (p) => textOf(p, '#content .empty').then((s) => s?.startsWith('No activity found yet.')), true);
    const present = await page.evaluate(() => ['.flag-banner', '.food-board', '.race-track', 'table.lap-table', '.work-card']
      .filter((s) => document.querySelector('#content ' + s)));
    assert.deepEqual(present, []);
    assert.deepEqual(problems, []);
  });

  // Behind everyone but not far behind usual-you: no ghost beaten today.
  const quiet = makeDoc({ today_date: '2030-01-10', today: every(80), ghosts: ghosts({ RECORD: 100, TYPICAL: 100 }) });
  const threeQuiet = { '2030-01-02': 2, '2030-01-06': 0, '2030-01-09': 0 };
  const slump = [
    { name: 'the two recorded days before were quiet too', days: threeQuiet, theme: 'sushi',
      want: ['sleepy', '…we should talk 📋', 'three quiet days in a row. zib opened the file, highlighted your name, and sighed.'] },
    { name: 'a day with a ghost beaten breaks the run', days: { '2030-01-07': 0, '2030-01-08': 1, '2030-01-09': 0 }, theme: 'sushi',
      want: ['cheer', 'Past-you is beating you 📋', 'record-you is 20% ahead right now. No panic, no cope. Ship the next thing.'] },
    { name: 'formation lap in racing', days: threeQuiet, theme: 'racing',
      want: ['sleepy', 'formation lap', 'engine warming up...'] },
  ];
  for (const c of slump) {
    it(`slump: ${c.name}`, async (t) => {
      const { page, problems } = await open(t, { theme: c.theme, doc: quiet, local: { zib_days: JSON.stringify(c.days) } });
      const read = c.theme === 'racing'
        ? (p) => readHero(p).then((h) => [h.mood, ...(h.flag ?? [])])
        : (p) => readHero(p).then((h) => [h.mood, h.headline, h.line]);
      await until(page, read, c.want);
      assert.deepEqual(problems, []);
    });
  }

  it('records today in zib_days and keeps the 14 latest dates', async (t) => {
    const days = Object.fromEntries(Array.from({ length: 15 }, (_, i) => [`2029-12-${String(i + 1).padStart(2, '0')}`, 1]));
    const { page } = await open(t, { doc: { ...SWEEP, today_date: '2030-01-10' }, local: { zib_days: JSON.stringify(days) } });
    await until(page, (p) => readHero(p).then((h) => h.mood), 'star');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('zib_days')));
    assert.equal(stored['2030-01-10'], 4);
    assert.deepEqual(Object.keys(stored).sort(), [...Object.keys(days).slice(2), '2030-01-10'].sort());
  });

  it('greets by the browser clock when the page loads', async (t) => {
    for (const [hour, hi] of [[4, 'still up?'], [5, 'morning!'], [12, 'hey there!'], [17, 'hey there!'], [18, 'evening!']]) {
      const { page } = await open(t, { doc: SWEEP, clock: new Date(2030, 0, 10, hour, 30) });
      await waitText(page, '#content .hero .bubble .hi', hi);
    }
  });
});

describe('today view: race track', () => {
  // Racers' progress is the mean of their series, each entry capped at 1.
  const race = (you, ghosts) => makeDoc({
    today: every(100),
    ghosts: Object.fromEntries(Object.keys(ghosts).map((g) => [g, every(100)])),
    vantor: { today: you, ghosts },
  });

  it('marks the viewer as leader', async (t) => {
    const { page, problems } = await open(t, { theme: 'racing', doc: race(0.9, { RECORD: 0.8, TYPICAL: [1, 0, 1, 0, 1, 0, 1, 0] }) });
    await until(page, readTrack, {
      lanes: [
        { racer: 'YOU', gap: 'LEADER', speedLines: false },
        { racer: 'RECORD', gap: '-11%', speedLines: false },
        { racer: 'TYPICAL', gap: '-44%', speedLines: false },
      ],
      footer: "You're leading the grid · P1 against every past you 🏆",
    });
    assert.deepEqual(problems, []);
  });

  it('races alone without ghosts', async (t) => {
    const { page, problems } = await open(t, { theme: 'racing', doc: makeDoc({ today: every(10) }) });
    await until(page, readTrack, {
      lanes: [{ racer: 'YOU', gap: 'LEADER', speedLines: false }],
      footer: 'Solo lap · no ghosts to race yet. every session builds one 🏁',
    });
    assert.deepEqual(problems, []);
  });

  it('follows the trend of the gap across refreshes', async (t) => {
    const steps = [
      // RECORD's 1.5 counts as 1: a 30% gap, no trend yet.
      { you: 0.7, gap: '-30%', speed: false, footer: 'P2 · record-you is out front. reel them in 🏁' },
      { you: 0.8, gap: '-20% ▲ closing', speed: true, footer: "P2 · you're closing on record-you · keep your foot down 📈" },
      { you: 0.6, gap: '-40% ▼', speed: false, footer: 'P2 · record-you is out front. reel them in 🏁' },
      { you: 0.62, gap: '-38% ▲ closing', speed: true, footer: "P2 · you're closing on record-you · keep your foot down 📈" },
      // A change under 0.05 points keeps the trend.
      { you: 0.6197, gap: '-38% ▲ closing', speed: true, footer: "P2 · you're closing on record-you · keep your foot down 📈" },
    ];
    const o = await open(t, { theme: 'racing', doc: race(steps[0].you, { RECORD: 1.5, TYPICAL: 0.3 }) });
    for (const [i, s] of steps.entries()) {
      if (i > 0) await refresh(o, { ...race(s.you, { RECORD: 1.5, TYPICAL: 0.3 }), computed_at: `10:00:0${i}` });
      await waitText(o.page, '#status-time', i > 0 ? `10:00:0${i}` : '10:00:00');
      await until(o.page, readTrack, {
        lanes: [
          { racer: 'YOU', gap: s.gap, speedLines: s.speed },
          { racer: 'RECORD', gap: 'LEADER', speedLines: false },
          { racer: 'TYPICAL', gap: '-70%', speedLines: false },
        ],
        footer: s.footer,
      });
    }
    assert.deepEqual(o.problems, []);
  });

  it('leaves a hidden RECORD out of the track and the table, not out of mood or food board', async (t) => {
    // RECORD is the one ghost ahead: hiding it must not turn the mood to a
    // clean sweep, and the food board still falls back to its pace.
    const doc = makeDoc({
      today: every(100),
      ghosts: { RECORD: every(200), TYPICAL: { ...every(50), changes: 0 }, YESTERDAY: every(50), '7D_AVG': every(50) },
    });
    const shown = ['YOU', 'TYPICAL', 'YESTERDAY', '7D_AVG'];
    const { page, problems } = await open(t, { theme: 'sushi', doc, local: { g_RECORD: '0' } });
    await until(page, (p) => readHero(p).then((h) => [h.mood, h.line]), ['happy', 'Beating 3 of 4 past selves - record-you is the one to catch.']);
    await waitText(page, '#content .food-cell[data-metric=changes] .food-caption', '▼ 0.5× usual');
    await until(page, lapRows, shown);

    await page.evaluate(() => localStorage.setItem('zibTheme', 'racing'));
    await page.reload();
    await until(page, (p) => readTrack(p).then((tr) => tr.lanes.map((l) => l.racer)), shown);
    await until(page, lapRows, shown);
    await until(page, (p) => readHero(p).then((h) => h.mood), 'happy');
    assert.deepEqual(problems, []);
  });
});

describe('mascot', () => {
  const SUSHI_PETS = [
    '*tiny sushi roll wiggle* 🍣', 'zib does a wasabi-powered happy hop 🥢', 'nori hug accepted. morale +12 ✨',
    'zib chirps from under the headband 🥷', 'soy sauce sparkle. zib loves that 💛',
  ];

  it('takes a pet line and restores the mood line 2.6 s after the latest pet', async (t) => {
    const start = new Date(2030, 0, 10, 10, 0, 0);
    const { page, problems } = await open(t, { theme: 'sushi', doc: SWEEP, clock: start });
    const line = '#content .hero .bubble .line';
    const mood = 'Ahead of all 4 of your past selves. Iconic.';
    await waitText(page, line, mood);
    // Stop the clock well before the first 30-second tick redraws the view.
    await page.clock.pauseAt(new Date(start.getTime() + 10_000));
    const pet = () => page.locator('#content .hero .mascot').dispatchEvent('click');

    await pet();
    assert.ok(SUSHI_PETS.includes(await textOf(page, line)), 'first pet shows a pet line');
    await page.clock.runFor(1000);
    await pet();
    const petLine = await textOf(page, line);
    assert.ok(SUSHI_PETS.includes(petLine), 'second pet shows a pet line');
    await page.clock.runFor(2000); // 3 s after the first pet, 2 s after the second
    assert.equal(await textOf(page, line), petLine);
    await page.clock.runFor(1200);
    assert.equal(await textOf(page, line), mood);
    assert.deepEqual(problems, []);
  });
});

describe('every theme', () => {
  for (const theme of THEMES) {
    it(`renders ${theme} with and without data, without a problem`, async (t) => {
      const withData = await open(t, { theme, doc: SWEEP });
      const board = theme === 'racing' ? '.race-track .lane' : '.food-board .food-cell';
      await until(withData.page, (p) => p.locator(`#content ${board}`).count(), theme === 'racing' ? 5 : 8);
      await until(withData.page, (p) => p.locator('#content .hero .mascot').count(), 1);
      if (theme === 'racing') await until(withData.page, (p) => p.locator('#content .telemetry').count().then((n) => n > 0), true);

      const without = await open(t, { theme }); // zib's own answer: an empty HOME
      await until(without.page, (p) => readHero(p).then((h) => [h.mood, h.headline]), ['sleepy', 'Ready when you are ☀️']);
      assert.deepEqual([...withData.problems, ...without.problems], []);
    });
  }

  it('stops every animation when reduced motion is asked for', async (t) => {
    const { page } = await open(t, { theme: 'racing', doc: SWEEP, reducedMotion: true });
    await until(page, (p) => p.locator('#content .race-track .lane').count(), 5);
    await page.waitForTimeout(300);
    const running = await page.evaluate(() => document.getAnimations()
      .filter((a) => a.playState === 'running').map((a) => a.animationName ?? a.transitionProperty ?? 'animation'));
    assert.deepEqual(running, []);
  });
});

describe('content security', () => {
  const VIEWS = [['vantor', '#content'], ['league', '#league-view'], ['insights', '#insights-view'], ['settings', '#settings-view']];

  it('shows every view in every theme without a policy violation', async (t) => {
    for (const theme of THEMES) {
      const { page, problems } = await open(t, { theme, doc: SWEEP });
      for (const [view, box] of VIEWS) {
        await page.click(`#nav button.nav-pill[data-view=${view}]`);
        await until(page, (p) => p.evaluate((sel) => {
          const el = document.querySelector(sel);
          return !el.hidden && el.children.length > 0;
        }, box), true);
      }
      // the sizes and colours the markup carries reached the elements
      assert.equal(await page.evaluate(() => document.querySelectorAll('[data-style-background],[data-style-width],' +
        '[data-style-height],[data-style-transform]').length), 0);
      assert.notEqual(await page.evaluate(() => document.querySelector('#settings-view .tile').style.background), '');
      assert.deepEqual(problems, [], theme);
    }
  });

  it('refuses inline code, style attributes and hosts other than its own, the league and the avatars', async (t) => {
    const { page, problems } = await open(t, { doc: SWEEP });
    const csp = (await (await fetch(zib.url)).headers.get('content-security-policy')) ?? '';
    assert.doesNotMatch(csp, /unsafe|https:(?!\/\/)|\*/);
    await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<img src="data:," onerror="window.pwned = 1"><div id="painted" style="color: rgb(1, 2, 3)"></div>');
      const s = document.createElement('script');
      s.textContent = 'window.pwned = 2';
      document.body.append(s);
    });
    const fetched = await page.evaluate(() => fetch('https://elsewhere.example/x').then(() => 'fetched', () => 'refused'));
    const img = await page.evaluate(() => new Promise((resolve) => {
      const i = new Image();
      i.onload = () => resolve('loaded');
      i.onerror = () => resolve('refused');
      i.src = 'https://elsewhere.example/p.png';
    }));
    assert.deepEqual([fetched, img], ['refused', 'refused']);
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById('painted')).color), 'rgb(1, 2, 3)');
    const seen = problems.filter((p) => /CSP violation/.test(p)).map((p) => p.replace(/^.*CSP violation: /, ''));
    for (const want of ['script-src-attr', 'style-src-attr', 'script-src-elem', 'connect-src https://elsewhere.example/x',
      'img-src https://elsewhere.example/p.png']) {
      assert.ok(seen.some((v) => v.startsWith(want)), `${want} in ${JSON.stringify(seen)}`);
    }
  });

  it('keeps the session cookie from pages on other ports, and still authorises its own posts with it', async (t) => {
    const other = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>neighbour</title>');
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    t.after(() => new Promise((resolve) => other.close(resolve)));
    const { page, context } = await open(t, { doc: SWEEP });
    const [cookie] = (await context.cookies(zib.origin)).filter((c) => c.name === 'zib_session');
    assert.deepEqual([cookie?.httpOnly, cookie?.sameSite], [true, 'Strict']);
    assert.doesNotMatch(await page.evaluate(() => document.cookie), /zib_session/);

    const neighbour = await context.newPage();
    await neighbour.goto(`http://127.0.0.1:${other.address().port}/`);
    assert.equal(await neighbour.evaluate(() => document.cookie), '');

    // the page opened again without its key: the cookie alone carries a post
    const config = path.join(zib.home, '.rovurozuduza', 'config.json');
    await page.goto(zib.origin + '/');
    await page.click('#nav button.nav-pill[data-view=settings]');
    await page.click('.theme-card[data-theme-key=jungle]');
    await until(page, async () => {
      try { return JSON.parse(fs.readFileSync(config, 'utf8')).theme; } catch { return null; }
    }, 'jungle');
  });
});

describe('insights view', () => {
  it('shows the cost and escapes what the history names', async (t) => {
    const hostile = '<img src=x onerror="window.pwned=1">';
    const doc = makeDoc({
      today: every(10),
      insights: {
        models: [{ model: hostile, agent: 'claude', input: 10, output: 20, cache_read: 0, cache_write: 0, cost_usd: 87 }],
        languages: [{ ext: '.rs', edits: 3 }],
        hours: Array.from({ length: 24 }, (_, h) => (h === 14 ? 9 : 1)),
        peak_hour: 14,
        cost: { total_usd: 87, by_agent: { claude: 87 } },
      },
      usage_limits: null,
      statusline_installed: false,
      league: { configured: false },
    });
    const { page, problems } = await open(t, { doc });
    await page.click('#nav button.nav-pill[data-view=insights]');
    await until(page, (p) => p.evaluate(() => /\$87/.test(document.getElementById('insights-view').textContent)), true);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#insights-view img').length), 0);
    assert.ok((await textOf(page, '#insights-view')).includes(hostile));
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);
    assert.deepEqual(problems, []);
  });
});

describe('squad view', () => {
  it('asks a signed-out user to log in', async (t) => {
    const { page, problems } = await open(t, { doc: makeDoc({ today: every(1), league: { configured: false } }) });
    await page.click('#nav button.nav-pill[data-view=league]');
    await until(page, (p) => p.evaluate(() => /Log in with GitHub/.test(document.getElementById('league-view').textContent)), true);
    assert.deepEqual(problems, []);
  });

  it('draws the board with names escaped and only https avatars', async (t) => {
    const hostile = '<img src=x onerror="window.pwned=1">';
    const row = (login, name, avatar, rank) => ({
      login, name, avatar, rank, rank_tokens: rank, score: 9 - rank, score_tokens: 1000 - rank,
      metrics: { changes: 10, output_tokens: 5000, input_tokens: 100 },
    });
    const board = {
      ok: true,
      today: [row('ana', hostile, 'javascript:alert(1)', 1), row('me', 'Me', 'https://avatars.githubusercontent.com/u/7?v=4', 2)],
      week: [], alltime: [],
      metrics: [{ key: 'changes', label: 'Changes' }, { key: 'output_tokens', label: 'Output Tokens' }],
      scope: {},
    };
    const doc = makeDoc({
      today: every(1),
      league: { configured: true, auth_invalid: false, identity: { login: 'me', name: 'Me' }, teams: [],
        active_team: null, server_url: 'https://league.example', agents: ['claude'] },
    });
    // the page may reach only the league that zib is configured for
    const own = await startZib({ config: { server_url: 'https://league.example' } });
    t.after(() => own.stop());
    const o = await openPage(browser, own.url, { doc, go: false });
    t.after(() => o.context.close());
    await o.page.route('https://league.example/**', (r) => r.fulfill({
      status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' },
      body: JSON.stringify(board),
    }));
    const pixel = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
    await o.page.route('https://avatars.githubusercontent.com/**', (r) => r.fulfill({ status: 200, contentType: 'image/png', body: pixel }));
    await o.page.route('**/league/sync-teams', (r) => r.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, changed: false, teams: [], active_team: null }),
    }));
    await o.page.goto(own.url);
    await o.page.click('#nav button.nav-pill[data-view=league]');
    await until(o.page, (p) => p.locator('#league-view table.lb-table tbody tr').count(), 2);
    assert.ok((await textOf(o.page, '#league-view')).includes(hostile));
    const avatars = await o.page.evaluate(() => [...document.querySelectorAll('#league-view img')].map((i) => i.getAttribute('src')));
    assert.deepEqual(avatars, ['https://avatars.githubusercontent.com/u/7?v=4']);
    assert.equal(await o.page.evaluate(() => document.querySelector('#league-view tr.me') !== null), true);
    assert.equal(await o.page.evaluate(() => window.pwned ?? null), null);
    assert.deepEqual(o.problems, []);
  });
});

describe('real data', () => {
  let busy;
  before(async () => { busy = await startZib({ history: sampleHistory() }); });
  after(async () => { await busy?.stop(); });

  it('renders hero, food board and lap table from zib\'s own document', async (t) => {
    const doc = await (await fetch(`${busy.origin}/data`)).json();
    assert.equal(doc.has_data, true);
    assert.deepEqual(Object.keys(doc.ghosts), GHOSTS, 'the fixture gives every ghost');
    const { page, problems } = await open(t, { theme: 'sushi' }, busy);
    await until(page, (p) => readFoodCells(p).then((c) => c.map((x) => x.metric)), doc.metrics.map((m) => m.key));
    await until(page, (p) => readHero(p).then((h) => MOODS.includes(h.mood) && !!h.headline && !!h.line), true);
    await waitText(page, '#content .food-cell[data-metric=changes] .food-value', Math.round(doc.today.changes).toLocaleString('en-US'));
    await until(page, lapRows, ['YOU', ...GHOSTS]);
    await until(page, (p) => textOf(p, '#status-time').then((s) => /^\d\d:\d\d:\d\d$/.test(s ?? '')), true);
    assert.deepEqual(problems, []);
  });
});
