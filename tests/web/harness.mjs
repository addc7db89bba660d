// Shared helpers for the dashboard's browser tests and screenshots: a real zib
// serving a throw-away HOME, a headless Debian Chromium, pages that record
// every problem they hit, and /data documents built from a few numbers.
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ZIB_BINARY = process.env.ZIB_BINARY || fileURLToPath(new URL('../../build/cli/zib', import.meta.url));
// $CHROMIUM, else Debian's, else the first chromium on PATH.
export const CHROMIUM = process.env.CHROMIUM || [
  '/usr/bin/chromium',
  ...(process.env.PATH ?? '').split(path.delimiter).filter(Boolean).flatMap((d) =>
    ['chromium', 'chromium-browser'].map((n) => path.join(d, n))),
].find((f) => existsSync(f)) || '/usr/bin/chromium';

// zib's private directory under HOME, where config.json lives.
const PRIVATE_DIR = '.rovurozuduza';

export const THEMES = ['sushi', 'egg', 'pizza', 'eagle', 'racing', 'jungle'];
export const GHOSTS = ['RECORD', 'TYPICAL', 'YESTERDAY', '7D_AVG'];
export const METRICS = [
  ['changes', 'Changes'],
  ['output_tokens', 'Output Tokens'],
  ['input_tokens', 'Input Tokens'],
  ['tool_calls', 'Tool Calls'],
  ['files_touched', 'Files Touched'],
  ['messages_sent', 'Messages'],
  ['efficiency', 'Efficiency'],
  ['leverage_ratio', 'Leverage'],
];
export const METRIC_KEYS = METRICS.map(([key]) => key);

// ---------------------------------------------------------------------------
// Fixture transcripts

const pad = (n) => String(n).padStart(2, '0');
export const localDate = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

let msgSeq = 0;

// The moment of one history entry, in local time. A past day's entry sits at
// `hour`:`minute` when given, else like today's at the present time of day
// less minutesAgo (default 30), so that it counts towards the ghosts' pace.
// Today's never falls before midnight or after now.
function entryTime(entry, now, index) {
  const daysAgo = entry.daysAgo ?? 0;
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo);
  if (daysAgo > 0 && entry.hour !== undefined) {
    return new Date(day.getFullYear(), day.getMonth(), day.getDate(), entry.hour, entry.minute ?? 0, index % 60);
  }
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const timeOfDay = Math.max(1000 + index * 2000, now - midnight - (entry.minutesAgo ?? 30) * 60_000);
  const at = day.getTime() + timeOfDay;
  return new Date(daysAgo > 0 ? at : Math.min(at, now.getTime() - 1000));
}

// The transcript lines of one entry: the human's prompt (unless human is
// false), then one assistant answer with the token usage and an Edit per path.
export function transcriptLines(entry, at) {
  const cwd = entry.cwd ?? '/p';
  const lines = [];
  if (entry.human !== false) {
    lines.push({
      type: 'user',
      timestamp: new Date(at.getTime() - 1000).toISOString(),
      message: { role: 'user', content: entry.prompt ?? 'please tidy up the parser and add a test' },
      cwd,
    });
  }
  lines.push({
    type: 'assistant',
    timestamp: at.toISOString(),
    message: {
      id: `msg_${process.pid}_${++msgSeq}`,
      model: entry.model ?? 'claude-sonnet-4-5',
      role: 'assistant',
      usage: { input_tokens: entry.input ?? 0, output_tokens: entry.output ?? 0 },
      content: (entry.edits ?? []).map((file) => ({
        type: 'tool_use', name: 'Edit', input: { file_path: path.posix.join(cwd, file) },
      })),
    },
    cwd,
  });
  return lines.map((l) => JSON.stringify(l)).join('\n') + '\n';
}

// history: [{daysAgo, minutesAgo?, hour?, minute?, output, input, edits: [paths], human?}]
async function writeHistory(home, history, now) {
  const dir = path.join(home, '.claude', 'projects', '-p');
  await mkdir(dir, { recursive: true });
  const byDay = new Map();
  history.forEach((entry, i) => {
    const day = entry.daysAgo ?? 0;
    byDay.set(day, (byDay.get(day) ?? '') + transcriptLines(entry, entryTime(entry, now, i)));
  });
  for (const [day, text] of byDay) await writeFile(path.join(dir, `day-${day}.jsonl`), text);
}

// A believable fortnight: a busy today and ten past days of varying effort.
export function sampleHistory() {
  const history = [
    { daysAgo: 0, minutesAgo: 50, output: 4200, input: 900, edits: ['src/parse.c', 'src/parse.h'] },
    { daysAgo: 0, minutesAgo: 25, output: 6100, input: 1300, edits: ['src/parse.c', 'tests/parse_test.c'] },
    { daysAgo: 0, minutesAgo: 5, output: 2500, input: 400, edits: ['README.md'], human: false },
  ];
  // One big day, four days back: the record to chase.
  history.push({ daysAgo: 4, minutesAgo: 45, output: 15000, input: 2500,
    edits: ['src/parse.c', 'src/lex.c', 'src/lex.h', 'src/main.c', 'tests/lex_test.c', 'docs/grammar.md'] });
  for (let d = 1; d <= 10; ++d) {
    const scale = 0.4 + ((d * 37) % 10) / 8;
    history.push(
      { daysAgo: d, minutesAgo: 40, output: Math.round(5000 * scale), input: Math.round(1000 * scale),
        edits: ['src/a.c', 'src/b.c'].slice(0, 1 + (d % 2)) },
      { daysAgo: d, minutesAgo: 10, output: Math.round(3000 * scale), input: 600, edits: ['src/a.c'] },
      { daysAgo: d, hour: 23, output: 8000, input: 2000, edits: ['src/late.c', 'src/night.c'] },
    );
  }
  return history;
}

// ---------------------------------------------------------------------------
// The server

const BANNER = /^ {2}dashboard: +(http:\/\/127\.0\.0\.1:\d+\/\?k=[A-Za-z0-9_-]+)\s*$/m;

// Starts zib on a fresh HOME holding `history` and, when given, the settings
// `config`, and resolves once its banner names the dashboard address.
export async function startZib({ history = [], config, binary = ZIB_BINARY, timeoutMs = 15_000 } = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'zib-web-'));
  await writeHistory(home, history, new Date());
  if (config) {
    const dir = path.join(home, PRIVATE_DIR);
    await mkdir(dir, { recursive: true, mode: 0o700 });
    await writeFile(path.join(dir, 'config.json'), JSON.stringify(config), { mode: 0o600 });
  }
  const env = { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' };
  for (const k of ['TZ', 'LANG', 'LC_ALL']) if (process.env[k]) env[k] = process.env[k];
  const child = spawn(binary, ['--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (b) => { output += b; });
  child.stderr.on('data', (b) => { output += b; });

  // Should the test process end without stop(), zib and its HOME go with it.
  const orphan = () => {
    child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  };
  process.once('exit', orphan);

  let stopped = false;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    process.off('exit', orphan);
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGINT');
      const t = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(t);
    }
    await rm(home, { recursive: true, force: true });
  };

  try {
    const url = await new Promise((resolve, reject) => {
      const fail = (why) => reject(new Error(`zib ${why}; its output so far:\n${output}`));
      const timer = setTimeout(() => fail(`printed no dashboard address within ${timeoutMs} ms`), timeoutMs);
      const look = () => {
        const m = BANNER.exec(output);
        if (m) { clearTimeout(timer); resolve(m[1]); }
      };
      child.stdout.on('data', look);
      child.once('error', (e) => { clearTimeout(timer); fail(`could not start (${e.message})`); });
      child.once('exit', (code, sig) => { clearTimeout(timer); fail(`exited early (${sig ?? code})`); });
    });
    return { url, origin: new URL(url).origin, home, output: () => output, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// ---------------------------------------------------------------------------
// The browser

// trustAnyCertificate: for pages that read the stand-in league, whose
// certificate is its own.
export function launch({ trustAnyCertificate = false } = {}) {
  const args = ['--disable-gpu', '--disable-dev-shm-usage', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (trustAnyCertificate) args.push('--ignore-certificate-errors');
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  return chromium.launch({ executablePath: CHROMIUM, args });
}

// Every access to localStorage or sessionStorage throws, as in a browser
// whose user blocked site data.
function blockStorage() {
  const deny = () => {
    throw new DOMException("Failed to read the 'localStorage' property from 'Window': Access is denied for this document.",
      'SecurityError');
  };
  for (const name of ['localStorage', 'sessionStorage']) {
    for (const target of [Window.prototype, window]) {
      try { Object.defineProperty(target, name, { configurable: true, get: deny }); } catch { /* not there */ }
    }
  }
}

function reportCspViolations() {
  document.addEventListener('securitypolicyviolation', (e) =>
    console.error('CSP violation: ' + e.violatedDirective + ' ' + e.blockedURI));
}

// Opens `url` in a fresh context and page.
//   theme          stored zibTheme (ignored with blocked storage)
//   local          more localStorage entries, key → text
//   storage        'ok' or 'blocked'
//   doc            /data answers this object instead of zib's; 'fail' aborts
//                  the request, 'notjson' answers 200 "oops"; setDoc() swaps it
//   clock          install Playwright's fake clock first (a Date or true)
//   reducedMotion  ask for reduced motion
//   locale         the browser's locale (digit grouping), en-US by default
//   timeout        how long page actions wait for an element, in ms
//   go             false to leave the page blank (default: navigate and wait
//                  for the load event)
// problems collects console errors, uncaught exceptions, CSP violations and
// failed requests to other origins; tests expect it to stay empty.
export async function openPage(browser, url, {
  width = 1280, height = 900, theme, local = {}, storage = 'ok', doc, clock, reducedMotion = false, locale = 'en-US', timeout = 5000, go = true,
} = {}) {
  const origin = new URL(url).origin;
  const seed = { ...local };
  if (theme !== undefined) seed.zibTheme = theme;
  const context = await browser.newContext({
    viewport: { width, height },
    locale,
    reducedMotion: reducedMotion ? 'reduce' : 'no-preference',
    storageState: storage === 'ok' && Object.keys(seed).length
      ? { cookies: [], origins: [{ origin, localStorage: Object.entries(seed).map(([name, value]) => ({ name, value: String(value) })) }] }
      : undefined,
  });
  context.setDefaultTimeout(timeout);
  await context.addInitScript(reportCspViolations);
  if (storage === 'blocked') await context.addInitScript(blockStorage);

  const page = await context.newPage();
  const problems = [];
  let aborted = false; // a /data request failed on purpose: its console line is expected
  page.on('console', (m) => {
    const text = m.text(), where = m.location().url;
    if (/^Failed to load resource/.test(text) && aborted && isData(where)) return;
    if (m.type() === 'error' || /Refused to |Content Security Policy/.test(text)) {
      problems.push(`console ${m.type()}: ${text}`);
    }
  });
  page.on('pageerror', (e) => problems.push(`uncaught: ${e.stack || e.message}`));
  page.on('requestfailed', (r) => {
    if (new URL(r.url()).origin !== origin) problems.push(`request failed: ${r.url()} (${r.failure()?.errorText})`);
  });

  const sameOrigin = (u, pathname) => {
    try { const p = new URL(u); return p.origin === origin && p.pathname === pathname; } catch { return false; }
  };
  const isData = (u) => sameOrigin(u, '/data');
  let current = doc;
  const setDoc = (d) => { current = d; };
  if (doc !== undefined) {
    await page.route(isData, (route) => {
      if (current === 'fail') { aborted = true; return route.abort('failed'); }
      if (current === 'notjson') return route.fulfill({ status: 200, contentType: 'text/plain', body: 'oops' });
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(current) });
    });
  }
  if (clock) await page.clock.install(clock === true ? {} : { time: clock });
  if (go) await page.goto(url, { waitUntil: 'load' });
  return { page, context, problems, setDoc };
}

// ---------------------------------------------------------------------------
// /data documents

const sameAll = (v) => Object.fromEntries(METRIC_KEYS.map((k) => [k, v]));
export { sameAll as every };

// A whole metric map from a partial one: unnamed metrics are 0, and a metric
// given as undefined is left out (it then shows as missing).
function fill(partial = {}) {
  const out = {};
  for (const k of METRIC_KEYS) {
    if (k in partial && partial[k] === undefined) continue;
    out[k] = partial[k] ?? 0;
  }
  return out;
}

const series = (v) => (Array.isArray(v) ? v : Array(METRIC_KEYS.length).fill(v));

// The league member of a /data document: signed out unless `over` says
// otherwise (its members replace these, in this order).
export function leagueDoc(over = {}) {
  return {
    configured: false, auth_invalid: false, server_url: 'https://league.zib.dev', version: '0.0.0',
    identity: null, teams: [], active_team: null,
    notify: { enabled: true, start: '9:00', end: '17:00', interval: 30 },
    insights_share: {}, insights_teams: {}, name_change_used: false,
    menubar: { limits: '5h', icon: true }, agents: ['claude'],
    ...over,
  };
}

// Builds a /data document.
//   today     metric → today's value so far (others 0)
//   ghosts    name → {metric → pace, beat?}: pct, lead and beat follow from
//             today; beat may be forced. Empty (the default) is a first day.
//   record    metric → all-time record (default: the best of today and paces)
//   vantor    {today, ghosts: {name → …}} of series, each an array of 8 or
//             one number for all 8 (default: values over the record)
//   everything else (now_secs, computed_at, today_date, has_data, work_tokens,
//   …) replaces the member of that name; undefined removes it.
export function makeDoc({ today = {}, ghosts = {}, record, vantor, ...rest } = {}) {
  const t = fill(today);
  const ghostOut = {};
  for (const name of GHOSTS) {
    if (!(name in ghosts)) continue;
    const { beat, ...paceIn } = ghosts[name];
    const pace = fill(paceIn);
    const lead = {}, pct = {};
    let level = 0;
    for (const k of METRIC_KEYS) {
      const now = t[k] ?? 0;
      lead[k] = now - pace[k];
      pct[k] = pace[k] === 0 ? 0 : ((now - pace[k]) / pace[k]) * 100;
      if (now >= pace[k]) ++level;
    }
    ghostOut[name] = { values: { ...pace }, pace, lead, pct, beat: beat ?? level > METRIC_KEYS.length / 2 };
  }
  const rec = fill(record ?? Object.fromEntries(METRIC_KEYS.map((k) =>
    [k, Math.max(t[k] ?? 0, ...Object.values(ghostOut).map((g) => g.pace[k]))])));
  const norm = (m) => METRIC_KEYS.map((k) => (rec[k] > 0 ? (m[k] ?? 0) / rec[k] : 0));
  const v = {
    axes: METRICS.map(([key, label]) => ({ key, label, today_val: t[key] ?? 0, record_val: rec[key] })),
    today: vantor?.today !== undefined ? series(vantor.today) : norm(t),
    ghosts: vantor?.ghosts
      ? Object.fromEntries(Object.entries(vantor.ghosts).map(([n, s]) => [n, series(s)]))
      : Object.fromEntries(Object.entries(ghostOut).map(([n, g]) => [n, norm(g.pace)])),
  };
  const doc = {
    computed_at: '10:00:00',
    now_secs: 36000, // seed 60: every list's first text
    today_date: localDate(new Date()),
    has_data: true,
    parse_errors: 0,
    record: rec,
    today: t,
    work_tokens: { total: (t.output_tokens ?? 0) + (t.input_tokens ?? 0), output: t.output_tokens ?? 0,
      input: t.input_tokens ?? 0, cache_created: 0 },
    metrics: METRICS.map(([key, label]) => ({ key, label })),
    ghosts: ghostOut,
    vantor: v,
    top_days: [],
    league: leagueDoc(),
    insights: { models: [], languages: [], hours: Array(24).fill(0), peak_hour: 0, cost: { total_usd: 0, by_agent: {} } },
    lifetime: null,
    codex_lifetime: null,
    usage_limits: null,
    statusline_installed: false,
  };
  for (const [k, val] of Object.entries(rest)) {
    if (val === undefined) delete doc[k];
    else doc[k] = val;
  }
  return doc;
}

// A document for a day without any activity found.
export const emptyDoc = (extra = {}) =>
  makeDoc({ has_data: false, record: {}, ghosts: {}, ...extra });

// ---------------------------------------------------------------------------
// Reading the page

// Reads from the page until it gives `want`, then hands it back; after
// `timeout` ms fails with what it last read.
export async function until(page, read, want, timeout = 5000) {
  const end = Date.now() + timeout;
  let got;
  for (;;) {
    got = await read(page).catch((e) => `read failed: ${e.message.split('\n')[0]}`);
    if (isDeepStrictEqual(got, want)) return got;
    if (Date.now() > end) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepStrictEqual(got, want);
}

// Text of the first match, whitespace collapsed; null when there is none.
export const textOf = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return el ? el.textContent.replace(/\s+/g, ' ').trim() : null;
}, selector);
