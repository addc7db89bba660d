// The squad, insights and settings views against a fake HTTPS league: boards
// come from fake_league.mjs, the page's local /league/* actions are answered
// by routes, and /data by documents made to order.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { launch, leagueDoc, makeDoc, openPage, startZib, textOf, until } from './harness.mjs';
import * as league from './fake_league.mjs';

let zib, browser, base;
before(async () => {
  base = await league.start();
  // the page may reach only the league that zib is configured for
  zib = await startZib({ config: { server_url: base } });
  browser = await launch({ trustAnyCertificate: true });
});
after(async () => {
  await browser?.close();
  await zib?.stop();
  await league.stop();
});
beforeEach(() => league.setBoard(board([])));

// Polls a test-side value the same way.
const eventually = (read, want, timeout) => until(null, async () => read(), want, timeout);

const textsOf = (page, selector) => page.evaluate((sel) =>
  [...document.querySelectorAll(sel)].map((el) => el.textContent.replace(/\s+/g, ' ').trim()), selector);

// ---------------------------------------------------------------------------
// Documents and boards

const ME = 'mika';

// The league member of a /data document; signed in as ME unless identity is null.
function leagueOf(over = {}) {
  return leagueDoc({ configured: true, server_url: base, version: '9.9.9', identity: { login: ME, name: 'Mika' }, ...over });
}
const signedOut = () => leagueOf({ configured: false, identity: null });
const docWith = (lg, rest = {}) => makeDoc({ today: { output_tokens: 1000, changes: 3 }, league: lg, ...rest });

// One board row: active unless told otherwise.
function row(login, { score = 5, tokens = 1000, rank, rankTokens, insights, metrics } = {}) {
  return {
    login, name: login.toUpperCase(), score, score_tokens: tokens, rank, rank_tokens: rankTokens,
    metrics: metrics ?? { output_tokens: tokens, input_tokens: 0, tool_calls: 2 }, agents: ['claude'],
    ...(insights ? { insights } : {}),
  };
}
function board(today, { scope, pool = 'all', week = [], alltime = [] } = {}) {
  return {
    today, week, alltime, pool, scope: scope ?? null,
    metrics: [{ key: 'output_tokens', label: 'Output Tokens' }, { key: 'tool_calls', label: 'Tool Calls' }],
  };
}

// ---------------------------------------------------------------------------
// Pages

// A page on the shared zib with `doc` as /data; every POST to /league/* is
// answered by `actions[path]` (an object, or a function of the body that may
// return a promise), else {ok: true}, and recorded in `posts`.
async function open(t, doc, { actions = {}, ...opts } = {}) {
  const o = await openPage(browser, zib.url, { doc, go: false, ...opts });
  t.after(() => o.context.close());
  const posts = [];
  await o.page.route((u) => u.origin === zib.origin && u.pathname.startsWith('/league/'), async (route) => {
    const req = route.request();
    const p = new URL(req.url()).pathname;
    let body = null;
    try { body = req.postDataJSON(); } catch { body = req.postData(); }
    posts.push({ path: p, body });
    const a = actions[p];
    const ans = typeof a === 'function' ? await a(body) : (a ?? { ok: true });
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(ans) }).catch(() => {});
  });
  await o.page.goto(zib.url, { waitUntil: 'load' });
  // the first /data document has landed once its time shows
  await until(o.page, (p) => textOf(p, '#status-time'), doc.computed_at);
  return { ...o, posts, paths: () => posts.map((x) => x.path) };
}

async function show(page, view) {
  await page.click(`#nav button[data-view="${view}"]`);
  await until(page, (p) => p.evaluate((v) => !document.getElementById(v).hidden, {
    league: 'league-view', insights: 'insights-view', settings: 'settings-view' }[view]), true);
}

// The rows of the squad board on screen.
const boardRows = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#league-view .lb-table tbody tr')].map((r) => ({
    rank: r.querySelector('.lb-rank').textContent.trim(),
    name: r.querySelector('.lb-name').textContent.trim(),
    me: r.classList.contains('me'),
    you: !!r.querySelector('.lb-you'),
  })));
const boardState = (page) => page.evaluate(() => {
  const box = document.querySelector('#league-view .sq-board');
  if (!box || box.querySelector('.skel')) return 'loading';
  if (box.querySelector('.sq-fail')) return 'failed';
  if (box.querySelector('.lb-empty')) return 'empty';
  if (box.querySelector('.lb-table')) return 'table';
  return 'other';
});

// ---------------------------------------------------------------------------

describe('squad board', () => {
  const POOLS = [
    // [local agents, query sent, pool pill pressed]
    [['codex'], { agents: 'codex' }, 'codex'],
    [['claude'], { agents: 'claude' }, 'claude'],
    [['claude', 'codex'], {}, 'all'],
    [[], {}, 'all'],
  ];
  for (const [agents, query, pressed] of POOLS) {
    it(`reads the ${pressed} pool for local history of [${agents}]`, async (t) => {
      league.setBoard(board([row(ME), row('ana')]));
      const { page, problems } = await open(t, docWith(leagueOf({ agents })));
      await show(page, 'league');
      await until(page, boardState, 'table');
      assert.deepEqual(league.requests(), [{ path: '/api/leaderboard', query }]);
      assert.deepEqual(await page.$$eval('#league-view [data-sq="pool"][aria-pressed="true"]',
        (els) => els.map((e) => e.dataset.pool)), [pressed]);
      assert.deepEqual(problems, []);
    });
  }

  it('falls back to everyone when the squad board answers 404, and prunes the squad', async (t) => {
    const crew = { id: 'CREW42', name: 'night crew' };
    league.setBoard((q) => (q.team ? { status: 404, body: { error: 'no such team' } }
      : { status: 200, body: board([row(ME), row('ana')]) }));
    const inSquad = docWith(leagueOf({ teams: [crew], active_team: crew.id }));
    let o;
    o = await open(t, inSquad, {
      actions: {
        '/league/active': () => { o.setDoc(docWith(leagueOf({ teams: [], active_team: null }))); return { ok: true }; },
        '/league/sync-teams': { ok: true, changed: false },
      },
    });
    const { page, problems } = o;
    await show(page, 'league');
    await until(page, boardState, 'table');
    assert.deepEqual(league.requests().map((r) => r.query), [{ team: 'CREW42', agents: 'claude' }, { agents: 'claude' }]);
    const actions = o.posts.filter((p) => p.path !== '/league/sync-teams' || p.body?.force);
    assert.deepEqual(actions, [
      { path: '/league/active', body: { team_id: null } },
      { path: '/league/sync-teams', body: { force: true } },
    ]);
    assert.equal(await page.$('#league-view .sq-bar'), null);
    assert.deepEqual(await page.$$eval('#league-view [data-sq="scope"]', (els) =>
      els.map((e) => [e.textContent.trim(), e.getAttribute('aria-pressed')])), [['🌍 everyone', 'true']]);
    assert.deepEqual(await boardRows(page).then((r) => r.map((x) => x.name)), ['MIKA', 'ANA']);
    // the one 404 is the squad board this test made fail
    assert.deepEqual(problems, ['console error: Failed to load resource: the server responded with a status of 404 (Not Found)']);
  });

  const OWNERS = [
    // [created_by, owner tools shown]
    [ME, true],
    ['ana', false],
    [null, false],
  ];
  for (const [createdBy, owner] of OWNERS) {
    it(`${owner ? 'shows' : 'hides'} transfer and delete when the squad was made by ${createdBy}`, async (t) => {
      const crew = { id: 'CREW42', name: 'night crew' };
      league.setBoard(board([row(ME), row('ana'), row('bo')], {
        scope: { id: crew.id, name: crew.name, created_by: createdBy },
        week: [row('ana'), row('cy')],
      }));
      const { page, problems } = await open(t, docWith(leagueOf({ teams: [crew], active_team: crew.id })),
        { actions: { '/league/sync-teams': { ok: true, changed: false } } });
      await show(page, 'league');
      await until(page, boardState, 'table');
      const tools = await page.evaluate(() => {
        const bar = document.querySelector('#league-view .sq-bar');
        return {
          bar: !!bar,
          del: !!bar?.querySelector('[data-sq="delete"]'),
          transfer: !!bar?.querySelector('[data-sq="transfer"]'),
          pick: [...(bar?.querySelectorAll('.sq-owner-pick option') ?? [])].map((o) => o.value),
        };
      });
      assert.deepEqual(tools, owner
        ? { bar: true, del: true, transfer: true, pick: ['', 'ana', 'bo', 'cy'] }
        : { bar: true, del: false, transfer: false, pick: [] });
      assert.deepEqual(problems, []);
    });
  }

  it('shows the top five and the viewer ninth, marked, and all twelve on request', async (t) => {
    const rows = Array.from({ length: 12 }, (_, i) => i === 8 ? ME : `p${i + 1}`)
      .map((login, i) => row(login, { tokens: 12000 - i * 1000, rank: i + 1, rankTokens: i + 1 }));
    league.setBoard(board(rows));
    const { page, problems } = await open(t, docWith(leagueOf()));
    await show(page, 'league');
    await until(page, boardState, 'table');
    const plain = (rank, name) => ({ rank, name, me: false, you: false });
    assert.deepEqual(await boardRows(page), [
      plain('🥇', 'P1'), plain('🥈', 'P2'), plain('🥉', 'P3'), plain('4', 'P4'), plain('5', 'P5'),
      { rank: '9', name: 'MIKA', me: true, you: true },
    ]);
    assert.equal(await textOf(page, '#league-view .lb-more'), 'show all 12 ↓');
    await page.click('#league-view .lb-more');
    await until(page, (p) => boardRows(p).then((r) => r.map((x) => [x.rank, x.me])), [
      ['🥇', false], ['🥈', false], ['🥉', false], ['4', false], ['5', false], ['6', false], ['7', false], ['8', false],
      ['9', true], ['10', false], ['11', false], ['12', false]]);
    assert.equal(await textOf(page, '#league-view .lb-more'), 'show less ↑');
    assert.deepEqual(problems, []);
  });

  const ORDERS = [
    // [stored mode, names top to bottom]: tokenmaxx orders by tokens, then rank, then as sent
    ['tokens', ['C', 'E', 'B', 'D', 'A']],
    ['impact', ['A', 'B', 'C', 'D', 'E']],
  ];
  for (const [mode, names] of ORDERS) {
    it(`orders tied rows in ${mode} mode`, async (t) => {
      league.setBoard(board([
        row('a', { tokens: 100, rank: 3 }),
        row('b', { tokens: 100, rank: 1 }),
        row('c', { tokens: 200, rank: 5 }),
        row('d', { tokens: 100, rank: 1 }),
        row('e', { tokens: 100 }),
      ]));
      const { page, problems } = await open(t, docWith(leagueOf()), { local: { ccmode: mode } });
      await show(page, 'league');
      await until(page, boardState, 'table');
      assert.deepEqual((await boardRows(page)).map((r) => r.name), names);
      assert.equal(await textOf(page, '#league-view [data-lb="mode"][aria-pressed="true"]'),
        mode === 'tokens' ? '🔥 tokenmaxx' : '🏆 performance');
      assert.deepEqual(problems, []);
    });
  }

  const quiet = (login) => row(login, { score: 0, tokens: 0, metrics: { output_tokens: 0, tool_calls: 0 } });
  const QUIET = [
    // [board, on a squad, state, names, empty text]
    ['all quiet, public', false, [quiet('a'), quiet('b'), quiet('c')], 'empty', [],
      'everyone is quiet right now 🫥 (3 signed up) — be the first to score today!'],
    ['all quiet, squad', true, [quiet('a'), quiet('b'), quiet('c')], 'table', ['A', 'B', 'C'], null],
    ['one active, public', false, [quiet('a'), row('b'), quiet('c')], 'table', ['B'], null],
    ['no rows, public', false, [], 'empty', [], 'no reports yet, get the squad coding! 🐣'],
  ];
  for (const [name, squad, rows, want, names, empty] of QUIET) {
    it(`shows the quiet rows as the board defines them: ${name}`, async (t) => {
      const crew = { id: 'CREW42', name: 'night crew' };
      league.setBoard(board(rows, { scope: squad ? { id: crew.id, name: crew.name, created_by: 'a' } : null }));
      const lg = squad ? leagueOf({ teams: [crew], active_team: crew.id }) : leagueOf();
      const { page, problems } = await open(t, docWith(lg), { actions: { '/league/sync-teams': { ok: true, changed: false } } });
      await show(page, 'league');
      await until(page, boardState, want);
      assert.deepEqual((await boardRows(page)).map((r) => r.name), names);
      assert.equal(await textOf(page, '#league-view .lb-empty'), empty);
      assert.deepEqual(problems, []);
    });
  }

  it('draws language tiles for known extensions in any case and a folder for unknown ones', async (t) => {
    const LANGS = [
      // [reported language, tile title, tile text]
      ['.RS', 'top language: Rust', 'R'],
      ['.zig', 'top language: .zig', '🗂'],
      ['py', 'top language: Python', ''],
      [' .Ts ', 'top language: TS', 'TS'],
    ];
    league.setBoard(board(LANGS.map(([language], i) => row(`u${i}`, { tokens: 1000 - i, insights: { language } }))));
    const { page, problems } = await open(t, docWith(leagueOf()));
    await show(page, 'league');
    await until(page, boardState, 'table');
    const tiles = await page.$$eval('#league-view .lb-table tbody tr', (trs) => trs.map((tr) => {
      const tile = tr.querySelector('.lb-lang');
      return tile ? [tile.title, tile.textContent.trim(), tile.classList.contains('lb-lang-miss')] : null;
    }));
    assert.deepEqual(tiles, LANGS.map(([, title, text]) => [title, text, text === '🗂']));
    assert.deepEqual(problems, []);
  });
});

// ---------------------------------------------------------------------------

describe('insights', () => {
  // This machine: 1M Claude tokens for $3, so $3 per million on other devices.
  const claudeModel = { agent: 'claude', model: 'claude-sonnet-4-5', input: 600_000, output: 400_000, cost_usd: 3 };
  const COSTS = [
    // [name, local Codex model, account Codex tokens, figure, codex chip, rows dearest first, note tail]
    ['Claude devices only', null, 0, '$51.00', null,
      [['claude', 'laptop', '$30.00'], ['claude', 'before zib', '$21.00']], 'other devices may run different models'],
    ['100M Codex tokens, none local', null, 100_000_000, '$81.00', '$30.00',
      [['claude', 'laptop', '$30.00'], ['codex', '', '$30.00'], ['claude', 'before zib', '$21.00']],
      'Codex uses a blended gpt-5 rate (no per-model data from the account API)'],
    ['100M Codex tokens at the local Codex rate', { agent: 'codex', model: 'gpt-5-codex', input: 1_500_000, output: 500_000, cost_usd: 2.5 },
      100_000_000, '$176.00', '$125.00',
      [['codex', '', '$125.00'], ['claude', 'laptop', '$30.00'], ['claude', 'before zib', '$21.00']],
      'other devices may run different models'],
  ];
  for (const [name, codexModel, codexTokens, figure, codexChip, rows, tail] of COSTS) {
    it(`estimates the account's API cost: ${name}`, async (t) => {
      const models = codexModel ? [claudeModel, codexModel] : [claudeModel];
      const byAgent = codexModel ? { claude: 3, codex: codexModel.cost_usd } : { claude: 3 };
      const insights = { models, languages: [], hours: Array(24).fill(0), peak_hour: 0,
        cost: { total_usd: 3 + (codexModel?.cost_usd ?? 0), by_agent: byAgent } };
      const acct = { ok: true, devices: [{ id: 'd1', name: 'laptop', tokens: 10_000_000 }], history_tokens: 7_000_000,
        codex_tokens: codexTokens };
      const { page, problems, paths } = await open(t, docWith(leagueOf(), { insights }),
        { actions: { '/league/account-state': acct } });
      await show(page, 'insights');
      await until(page, (p) => textOf(p, '#insights-view [data-ins="cost-fig"]'), figure);
      assert.equal(paths().filter((p) => p === '/league/account-state').length, 1);
      const chips = await page.$$eval('#insights-view [data-ins="cost-chips"] .ins-chip', (els) =>
        els.map((e) => [e.querySelector('.ins-tag').textContent, e.querySelector('b').textContent]));
      assert.deepEqual(chips, [['claude', '$51.00'], ...(codexChip ? [['codex', codexChip]] : [])]);
      await page.click('#insights-view [data-ins="cost-more"] summary');
      const devices = await page.$$eval('#insights-view .ins-dev', (els) =>
        els.map((e) => [e.querySelector('.ins-tag').textContent, e.querySelector('.ins-dev-name').textContent,
          e.querySelector('.ins-dev-usd').textContent]));
      assert.deepEqual(devices, rows);
      const note = await textOf(page, '#insights-view .ins-more-note');
      assert.ok(note.endsWith(tail), note);
      assert.equal(await textOf(page, '#insights-view [data-ins="cost-sub"]'),
        'estimated pay-as-you-go price of everything you have run — every device, all agents · you are on a plan, so you actually paid a flat fee 😎');
      assert.deepEqual(problems, []);
    });
  }

  const NOW = new Date('2025-06-02T12:00:00Z');
  const RESETS = [
    // [seconds from now, label]; the slack keeps a ticking clock inside the label
    [90 * 60 + 20, '1h 30m'],
    [30 * 3600 + 20, '1d 6h'],
    [59 * 60 + 20, '59m'],
    [-5, 'reset now'],
    [-3600, 'reset now'],
  ];
  for (const [offset, label] of RESETS) {
    it(`counts down to a limit reset ${offset} s away as "${label}"`, async (t) => {
      const at = NOW.getTime() / 1000 + offset;
      const doc = docWith(leagueOf(), {
        usage_limits: { source: 'live', stale: false,
          five_hour: { used_percentage: 42, resets_at: at }, seven_day: { used_percentage: 80, resets_at: at } },
      });
      const { page, problems } = await open(t, doc, { clock: NOW });
      await show(page, 'insights');
      await until(page, (p) => textsOf(p, '#insights-view .ins-limit .ins-limit-head'),
        [`5-hour · resets ${label}42%`, `7-day · resets ${label}80%`]);
      assert.deepEqual(problems, []);
    });
  }
});

// ---------------------------------------------------------------------------

describe('settings', () => {
  // A gate for answers: each request waits until the test lets one through.
  function scripted() {
    const waiting = [], answers = [];
    const flush = () => { while (waiting.length && answers.length) waiting.shift()(answers.shift()); };
    return {
      handler: () => new Promise((resolve) => { waiting.push(resolve); flush(); }),
      answer: (a) => { answers.push(a); flush(); },
      pending: () => waiting.length,
    };
  }
  const backfillButton = (page) => page.evaluate(() => {
    const b = document.querySelector('#settings-view [data-act="backfill"]');
    return b ? [b.textContent.trim(), b.disabled] : null;
  });
  const toastOf = (page) => page.evaluate(() => {
    const el = document.querySelector('.toast');
    return el ? [el.textContent, el.classList.contains('error')] : null;
  });

  const BACKFILLS = [
    ['all sent', { state: 'done', ok: 10, total: 10, failed: 0 }, ['✓ backfilled 10 days!', false]],
    ['some failed', { state: 'done', ok: 8, total: 10, failed: 2 }, ["Backfilled 8/10 days · 2 couldn't send", false]],
  ];
  for (const [name, done, toast] of BACKFILLS) {
    it(`labels the backfill while it runs and toasts when it ends: ${name}`, async (t) => {
      const status = scripted();
      const { page, problems, paths } = await open(t, docWith(leagueOf()), {
        actions: { '/league/backfill-status': status.handler, '/league/account-state': { ok: true, devices: [] } },
      });
      await show(page, 'settings');
      await page.click('#settings-view details[data-section="history"] summary');
      await until(page, backfillButton, ['🧮 fill in backlog', false]);
      await page.click('#settings-view [data-act="backfill"]');
      await until(page, backfillButton, ['🧮 starting…', true]);
      const steps = [
        [{ ok: true, state: 'starting' }, '🧮 reading history…'],
        [{ ok: true, state: 'running', done: 3, total: 10 }, '🧮 sending 3/10…'],
        [{ ok: true, state: 'running', done: 7 }, '🧮 sending 7/?…'],
      ];
      for (const [ans, label] of steps) {
        await eventually(status.pending, 1);
        status.answer(ans);
        await until(page, backfillButton, [label, true]);
      }
      await eventually(status.pending, 1);
      // the end reloads /data
      const reload = page.waitForRequest((r) => new URL(r.url()).pathname === '/data');
      status.answer({ ok: true, ...done });
      await until(page, toastOf, toast);
      await reload;
      await until(page, backfillButton, ['🧮 fill in backlog', false]);
      assert.deepEqual(paths().filter((p) => p === '/league/backfill'), ['/league/backfill']);
      assert.equal(paths().filter((p) => p === '/league/backfill-status').length, 4);
      assert.deepEqual(problems, []);
    });
  }

  const DELETES = [
    // [answer to the confirm, typed at the prompt, deleted]
    [true, 'delete', false],
    [true, 'Delete', false],
    [true, null, false],
    [false, undefined, false],
    [true, 'DELETE', true],
  ];
  for (const [confirmed, typed, deleted] of DELETES) {
    it(`${deleted ? 'deletes' : 'keeps'} the account when the confirm says ${confirmed} and the prompt gets ${JSON.stringify(typed)}`, async (t) => {
      const { page, problems, paths } = await open(t, docWith(leagueOf()),
        { actions: { '/league/account-state': { ok: true, devices: [] } } });
      const dialogs = [];
      page.on('dialog', (d) => {
        dialogs.push(d.type());
        if (d.type() === 'confirm') return confirmed ? d.accept() : d.dismiss();
        if (d.type() === 'prompt') return typed === null ? d.dismiss() : d.accept(typed);
        return d.dismiss();
      });
      await show(page, 'settings');
      await page.click('#settings-view details[data-section="account"] summary');
      await page.click('#settings-view [data-act="delete"]');
      const want = !confirmed ? null : deleted ? ['Account deleted 👋', false] : ['Account not deleted', true];
      if (want) await until(page, toastOf, want);
      else {
        // nothing on screen changes: wait for a request sent after the click instead
        await page.evaluate(() => fetch('/league/ping-after', { method: 'POST', body: '{}' }));
      }
      assert.deepEqual(dialogs, confirmed ? ['confirm', 'prompt'] : ['confirm']);
      assert.equal(paths().includes('/league/delete-account'), deleted);
      assert.deepEqual(problems, []);
    });
  }

  for (const view of ['settings', 'insights']) {
    it(`asks for no account state in the ${view} view when signed out, and once when signed in`, async (t) => {
      for (const [lg, want] of [[signedOut(), 0], [leagueOf(), 1]]) {
        const { page, problems, paths } = await open(t, docWith(lg),
          { actions: { '/league/account-state': { ok: true, devices: [] } } });
        await show(page, view);
        // requests reach the route in order: once this one arrives, any earlier one has
        await page.evaluate(() => fetch('/league/ping-after', { method: 'POST', body: '{}' }));
        await eventually(() => paths().includes('/league/ping-after'), true);
        assert.equal(paths().filter((p) => p === '/league/account-state').length, want, `${lg.configured ? 'signed in' : 'signed out'}`);
        assert.deepEqual(problems, []);
      }
    });
  }
});
