/* ---------- the insights view ---------- */
// Rebuilt from the last /data document when entered, after manual loads and after a
// theme change; never by the 30-second tick. Two figures come from the league: the
// account-wide cost (from the account state, lib/league.js) and the scoreboard total
// (public leaderboard, cached here). Both are kept five minutes; a render while a read
// is pending neither starts another nor waits - the read, when it lands, fills the
// insights view that is showing then (the newest render), and nothing else.
const insightsView = (function () {
  const INS_TTL_MS = 300000;                  // the scoreboard cache: five minutes
  const INS_CODEX_BLENDED_RATE = 0.30 / 1e6;  // $/token, all-in, when this machine has no Codex usage
  const insCache = {
    board: { at: 0, key: '', data: null, pending: '' },    // viewer's all-time scoreboard figures
    gen: 0,                                                // bumped by dropCaches()
  };
  let insSeq = 0;      // render counter: async fills only touch the newest render
  let insDoc = null;   // the document the newest render was drawn from

  /* The settings view's history actions (backfill done, before-zib re-sync) call this,
     so the next render of this view reads fresh figures. */
  function dropCaches() {
    insCache.gen++;
    insCache.board = { at: 0, key: '', data: null, pending: '' };
    account.drop();
  }

  /* ---------- insights view: small helpers ---------- */
  function insNum(v) { return isNum(v) ? v : 0; }
  function insMaybe(v) {  // a number, or null when missing
    if (isNum(v)) return v;
    if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
    return null;
  }
  function insDollars(v) {
    const n = Number(v);
    return '$' + (Number.isFinite(n) ? n : 0).toLocaleString(undefined,
      { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  }
  function insTag(agent) {
    const a = agent == null ? '' : String(agent);
    return html`<span class="ins-tag ${a === 'codex' ? 'codex' : 'claude'}">${a}</span>`;
  }
  function insMeter(fraction, tone) {
    const f = Number(fraction);
    const pct = Math.max(2, Math.min(100, (Number.isFinite(f) ? f : 0) * 100));
    return html`<div class="meter-track ins-meter"><div class="ins-fill ${tone}" data-style-width="${Math.round(pct * 10) / 10 + '%'}"></div></div>`;
  }
  function insResetIn(resetsAt) {
    const secs = Math.ceil(resetsAt - Date.now() / 1000);
    if (!(secs > 0)) return 'reset now';
    const h = Math.floor(secs / 3600), m = Math.floor((secs % 3600) / 60);
    if (h >= 24) return Math.floor(h / 24) + 'd ' + (h % 24) + 'h';
    if (h >= 1) return h + 'h ' + m + 'm';
    return m + 'm';
  }
  function insSignedIn(doc) {
    const L = leagueOf(doc);
    return !!(L.configured && L.identity && typeof L.identity === 'object');
  }
  function insFresh(c, key) { return !!c.data && c.key === key && Date.now() - c.at < INS_TTL_MS; }
  /* The public board's address: https, or plain http only on this machine's loopback. */
  function insBoardUrl(doc) {
    const L = leagueOf(doc);
    const base = typeof L.server_url === 'string' ? L.server_url.trim().replace(/\/+$/, '') : '';
    if (!base) return '';
    let u;
    try { u = new URL(base); } catch (e) { return ''; }
    const loopback = ['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname);
    if (u.protocol !== 'https:' && !(u.protocol === 'http:' && loopback)) return '';
    return base + '/api/leaderboard';
  }
  /* The elements of the newest render, while the view is showing; else null. */
  function insLive() {
    if (state.view !== 'insights') return null;
    const area = document.getElementById('insights-view');
    if (!area || area.hidden) return null;
    return area.querySelector('.ins[data-ins-seq="' + insSeq + '"]');
  }

  /* ---------- insights view: account-wide cost estimate ---------- */
  function insEstimate(acct, ins) {
    const models = Array.isArray(ins.models) ? ins.models : [];
    const byAgent = ins.cost && ins.cost.by_agent && typeof ins.cost.by_agent === 'object' ? ins.cost.by_agent : {};
    let localClaude = 0, localCodex = 0;
    models.forEach(m => {
      if (!m || typeof m !== 'object') return;
      if (m.agent === 'codex') localCodex += insNum(m.input) + insNum(m.output) + insNum(m.cache_read) + insNum(m.cache_write);
      else localClaude += insNum(m.input) + insNum(m.output);
    });
    const claudeRate = localClaude > 0 ? insNum(byAgent.claude) / localClaude : 0;
    const codexFixed = !(localCodex > 0);
    const codexRate = codexFixed ? INS_CODEX_BLENDED_RATE : insNum(byAgent.codex) / localCodex;
    const rows = [];
    (Array.isArray(acct.devices) ? acct.devices : []).forEach(d => {
      const t = d && typeof d === 'object' ? insNum(d.tokens) : 0;
      if (t > 0) rows.push({ agent: 'claude', label: d.name ? String(d.name) : 'device', usd: t * claudeRate });
    });
    const history = insNum(acct.history_tokens);
    if (history > 0) rows.push({ agent: 'claude', label: 'before zib', usd: history * claudeRate });
    const claudeUsd = rows.reduce((a, r) => a + r.usd, 0);
    const codexTokens = insNum(acct.codex_tokens);
    const codexUsd = codexTokens * codexRate;
    if (codexTokens > 0) rows.push({ agent: 'codex', label: '', usd: codexUsd });
    rows.sort((a, b) => b.usd - a.usd);
    return { rows, claudeUsd, codexUsd, total: claudeUsd + codexUsd, codexFixed, codexTokens };
  }

  const INS_SUB_LOCAL = 'estimated pay-as-you-go price of everything you have run on this machine · you are on a plan, so you actually paid a flat fee 😎';
  const INS_SUB_ACCOUNT = 'estimated pay-as-you-go price of everything you have run — every device, all agents · you are on a plan, so you actually paid a flat fee 😎';

  function insChip(agent, usd) {
    return html`<span class="ins-chip">${insTag(agent)}<b>${insDollars(usd)}</b></span>`;
  }
  function insLocalChips(ins) {
    const by = ins.cost && ins.cost.by_agent && typeof ins.cost.by_agent === 'object' ? ins.cost.by_agent : {};
    return html`${Object.keys(by).map(a => insChip(a, by[a]))}`;
  }
  function insAccountChips(est) {
    return joinHtml(insChip('claude', est.claudeUsd), est.codexUsd !== 0 ? insChip('codex', est.codexUsd) : '');
  }
  function insDetailsHtml(est) {
    if (!est.rows.length) return html`<div class="soft ins-more-note">no per-device history yet</div>`;
    const rows = est.rows.map(r => html`<div class="ins-dev">${insTag(r.agent)}<span class="ins-dev-name">${r.label}</span><span class="ins-dev-usd">${
      insDollars(r.usd)}</span></div>`);
    const tail = est.codexFixed && est.codexTokens > 0
      ? ' · Codex uses a blended gpt-5 rate (no per-model data from the account API)'
      : ' — other devices may run different models';
    return html`${rows}<div class="soft ins-more-note">estimated from this machine’s own $/token rate${tail}</div>`;
  }

  /* ---------- insights view: the cards ---------- */
  function insCostCard(ins, est, signedIn) {
    const wide = est && est.rows.length > 0;
    const total = wide ? est.total : (ins.cost ? ins.cost.total_usd : 0);
    let body;
    if (est) body = insDetailsHtml(est);
    else if (signedIn) body = html`<div class="skel ins-skel16"></div>`;
    else body = html`<div class="soft ins-more-note">sign in on the squad tab to add up every device of your account</div>`;
    return joinHtml(
      html`<div class="card ins-cost"><div class="card-title">💸 what your usage would cost on the API</div>`,
      html`<div class="ins-big" data-ins="cost-fig">${insDollars(total)}</div>`,
      html`<div class="soft ins-sub" data-ins="cost-sub">${wide ? INS_SUB_ACCOUNT : INS_SUB_LOCAL}</div>`,
      html`<div class="ins-chips" data-ins="cost-chips">${wide ? insAccountChips(est) : insLocalChips(ins)}</div>`,
      html`<details class="ins-more" data-ins="cost-more"><summary>show more</summary>`,
      html`<div class="ins-more-body" data-ins="cost-body">${body}</div></details></div>`);
  }

  function insBoardBody(f) {
    const claude = f.output_tokens + f.input_tokens;
    const total = f.total_tokens || (f.output_tokens + f.input_tokens + f.codex_tokens);
    const codex = f.codex_tokens > 0
      ? html`<span class="ins-split-item">${insTag('codex')}<b>${shortCount(f.codex_tokens)}</b></span>` : '';
    const split = f.codex_tokens > 0 || claude > 0
      ? html`<div class="ins-split">${codex}<span class="ins-split-item">${insTag('claude')}<b>${shortCount(claude)}</b></span></div>` : '';
    return joinHtml(
      html`<div class="ins-score-total" title="${'output ' + shortCount(f.output_tokens) + ' · input ' + shortCount(f.input_tokens)}">`,
      html`${shortCount(total)}</div>`,
      html`<div class="soft ins-score-line">your all-time Tokens on the scoreboard — every device, all agents</div>`, split);
  }
  function insScoreCard(figures) {
    return joinHtml(
      html`<div class="card ins-score" data-ins="score"><div class="card-title">🏁 your all-time on the scoreboard</div>`,
      html`<div data-ins="score-body">${figures ? insBoardBody(figures) : html`<div class="skel ins-skel24"></div>`}</div></div>`);
  }

  function insFold(title, count, inner) {
    return joinHtml(
      html`<details class="card ins-fold"><summary><span class="ins-fold-title">${title}</span>`,
      html`<span class="soft ins-fold-count">${count}</span></summary><div class="ins-fold-body">${inner}</div></details>`);
  }
  function insModelsCard(ins) {
    const models = (Array.isArray(ins.models) ? ins.models : []).filter(m => m && typeof m === 'object');
    if (!models.length) return insFold('🧠 model mix', 0, html`<div class="empty ins-empty">no model usage yet</div>`);
    const top = Math.max(1, ...models.map(m => insNum(m.cost_usd)));
    const rows = models.map(m => {
      const codex = m.agent === 'codex';
      return joinHtml(
        html`<div class="ins-item"><div class="ins-item-head"><span class="ins-item-name">`,
        html`<span class="ins-model">${m.model}</span>${insTag(m.agent)}</span>`,
        html`<span class="soft ins-item-right">${shortCount(insNum(m.output))} out · ${insDollars(m.cost_usd)}</span></div>`,
        insMeter(insNum(m.cost_usd) / top, codex ? 'codex' : 'accent'), html`</div>`);
    });
    return insFold('🧠 model mix', models.length, rows);
  }
  function insLanguagesCard(ins) {
    const langs = (Array.isArray(ins.languages) ? ins.languages : []).filter(l => l && typeof l === 'object');
    if (!langs.length) return insFold('🗂 languages you edit', 0, html`<div class="empty ins-empty">no edits tracked yet</div>`);
    const top = Math.max(1, ...langs.map(l => insNum(l.edits)));
    const rows = langs.map(l => joinHtml(
      html`<div class="ins-item"><div class="ins-item-head"><span class="ins-item-name">`,
      html`<span class="ins-ext">${l.ext}</span></span><span class="ins-item-right ins-edits">${insNum(l.edits).toLocaleString()}</span></div>`,
      insMeter(insNum(l.edits) / top, 'peri'), html`</div>`));
    return insFold('🗂 languages you edit', langs.length, rows);
  }
  function insHoursCard(ins) {
    const hours = [];
    for (let i = 0; i < 24; i++) hours.push(Array.isArray(ins.hours) ? insNum(ins.hours[i]) : 0);
    const peak = insMaybe(ins.peak_hour);
    const top = Math.max(1, ...hours);
    const bars = hours.map((c, i) => html`<div class="ins-bar${peak !== null && i === peak ? ' peak' : ''}" data-style-height="${
      Math.max(3, Math.round(c / top * 100)) + '%'}" title="${hourLabel(i) + ': ' + c + ' events'}"></div>`);
    return joinHtml(
      html`<div class="card ins-hours"><div class="card-title">🕐 when you code${peak !== null ? ' · peak around ' + hourLabel(peak) : ''}</div>`,
      html`<div class="ins-strip">${bars}</div><div class="ins-axis"><span>12a</span><span>6a</span>`,
      html`<span>noon</span><span>6p</span><span>11p</span></div></div>`);
  }

  function insLimitRow(label, w, withReset) {
    const pct = w ? insMaybe(w.used_percentage) : null;
    if (pct === null) return html`<div class="ins-limit ins-limit-na soft">${label}: n/a</div>`;
    const at = withReset && w ? insMaybe(w.resets_at) : null;
    const tone = pct >= 90 ? 'red' : pct >= 75 ? 'amber' : 'mint';
    return joinHtml(
      html`<div class="ins-limit"><div class="ins-limit-head"><span>${label}`,
      at !== null ? html`<span class="soft ins-reset"> · resets ${insResetIn(at)}</span>` : '',
      html`</span><span class="ins-limit-pct">${Math.round(pct)}%</span></div>`, insMeter(pct / 100, tone), html`</div>`);
  }
  function insLimitsCard(doc) {
    const lim = doc.usage_limits && typeof doc.usage_limits === 'object' ? doc.usage_limits : {};
    const win = k => (lim[k] && typeof lim[k] === 'object' ? lim[k] : null);
    const five = win('five_hour'), week = win('seven_day'), ctx = win('context');
    const ctxPct = ctx ? insMaybe(ctx.used_percentage) : null;
    const has = [five, week, ctx].some(w => w && insMaybe(w.used_percentage) !== null);
    const installed = doc.statusline_installed === true;
    let body;
    if (has) {
      const note = lim.source === 'live'
        ? (lim.stale ? 'live from Claude Code · cached' : '🟢 live from Claude Code')
        : (lim.stale ? '⚠️ last seen a while ago · open Claude Code to refresh' : 'from your Claude Code statusline');
      let link = '';
      if (installed) link = html` · <a href="#" class="ins-link" data-ins-act="off">turn off</a>`;
      else if (ctxPct === null) link = html` · <a href="#" class="ins-link" data-ins-act="enable">add context %</a>`;
      body = joinHtml(insLimitRow('5-hour', five, true), insLimitRow('7-day', week, true),
        ctxPct !== null ? insLimitRow('context', ctx, false) : '',
        html`<div class="soft ins-limit-note">${note}${link}</div>`);
    } else if (installed) {
      body = joinHtml(
        html`<div class="ins-limit-text">Tracking is on ✅ Send a message in Claude Code and your 5h / 7d limits show up here.</div>`,
        html`<div class="ins-limit-off"><a href="#" class="ins-link" data-ins-act="off">turn off</a></div>`);
    } else {
      body = joinHtml(
        html`<div class="ins-limit-text">Your live 5h / 7d limits show here automatically from Claude Code. `,
        html`Want the context % too? Enable statusline tracking — it chains onto any statusline you already run.</div>`,
        html`<button class="btn ghost ins-enable" data-ins-act="enable">enable statusline tracking</button>`);
    }
    return html`<div class="card ins-limits"><div class="card-title">🔋 usage limits</div>${body}</div>`;
  }

  /* ---------- insights view: render ---------- */
  function render(doc) {
    const area = document.getElementById('insights-view');
    if (!area) return;
    const seq = ++insSeq;
    insDoc = doc;
    const ins = doc && doc.insights && typeof doc.insights === 'object' ? doc.insights : null;
    if (!ins) {
      setHtml(area, html`<div class="card"><div class="empty">crunching your history… 🐣</div></div>`);
      return;
    }
    const signedIn = insSignedIn(doc), key = account.keyOf(doc);
    const acct = signedIn ? account.cached(key) : null;
    const est = acct ? insEstimate(acct, ins) : null;
    // scoreboard: cached figures (even stale ones) show at once; without any, a skeleton
    // while a read can run; no card when signed out or when the board cannot be read.
    const boardUrl = signedIn ? insBoardUrl(doc) : '';
    const bc = insCache.board;
    const figures = signedIn && bc.data && bc.key === key ? bc.data : null;
    const boardRead = !!boardUrl && !insFresh(bc, key) && bc.pending !== key;
    const showScore = signedIn && (figures || boardRead || (boardUrl && bc.pending === key));
    setHtml(area, joinHtml(html`<div class="ins" data-ins-seq="${seq}">`, insCostCard(ins, est, signedIn),
      showScore ? insScoreCard(figures) : '', insModelsCard(ins), insLanguagesCard(ins),
      insHoursCard(ins), insLimitsCard(doc), html`</div>`));
    const root = area.querySelector('.ins');
    const more = root.querySelector('[data-ins="cost-more"]');
    more.addEventListener('toggle', () => { if (more.open) insOpenDetails(); });
    root.querySelectorAll('[data-ins-act]').forEach(el => el.addEventListener('click', insOnAction));
    if (signedIn && !acct) insLoadAccount();
    if (boardRead) insLoadBoard(boardUrl, key);
  }

  /* ---------- insights view: the account state ---------- */
  function insOpenDetails() {
    const doc = insDoc;
    if (!insSignedIn(doc)) return;
    const key = account.keyOf(doc);
    if (account.cached(key) || account.reading(key)) return;
    const root = insLive();
    const body = root && root.querySelector('[data-ins="cost-body"]');
    if (body) setHtml(body, html`<div class="skel ins-skel16"></div>`);
    insLoadAccount();
  }
  // Reads the account state, or joins the read under way (the settings view's too),
  // and fills the newest render with it when it lands.
  function insLoadAccount() {
    const key = account.keyOf(insDoc);
    account.read(key).then(({ ans, current }) => {
      if (current) insFillAccount(key, account.good(ans) ? ans : null);
    });
  }
  function insFillAccount(key, acct) {
    const root = insLive();
    const doc = insDoc;
    if (!root || !doc || !doc.insights || account.keyOf(doc) !== key) return;
    const body = root.querySelector('[data-ins="cost-body"]');
    if (!acct) {
      if (body) setHtml(body, html`<div class="soft ins-more-note">couldn’t load device breakdown</div>`);
      return;
    }
    const est = insEstimate(acct, doc.insights);
    if (body) setHtml(body, insDetailsHtml(est));
    if (!est.rows.length) return;
    const fig = root.querySelector('[data-ins="cost-fig"]');
    const sub = root.querySelector('[data-ins="cost-sub"]');
    const chips = root.querySelector('[data-ins="cost-chips"]');
    if (fig) fig.textContent = insDollars(est.total);
    if (sub) sub.textContent = INS_SUB_ACCOUNT;
    if (chips) setHtml(chips, insAccountChips(est));
  }

  /* ---------- insights view: the scoreboard ---------- */
  function insLoadBoard(url, key) {
    const gen = insCache.gen;
    insCache.board.pending = key;
    const login = key.slice(key.lastIndexOf('|') + 1).toLowerCase();
    const settle = figures => {
      if (gen !== insCache.gen) return;
      const b = insCache.board;
      b.pending = '';
      if (figures) insCache.board = { at: Date.now(), key, data: figures, pending: '' };
      insFillBoard(key, figures);
    };
    fetch(url, { credentials: 'omit', cache: 'no-store', referrerPolicy: 'no-referrer' })
      .then(r => { if (!r.ok) throw new Error('HTTP ' + r.status); return r.json(); })
      .then(ans => {
        const rows = ans && Array.isArray(ans.alltime) ? ans.alltime : [];
        const row = login ? rows.find(x => x && typeof x === 'object' && x.login != null &&
          String(x.login).toLowerCase() === login) : null;
        if (!row) return null;
        const m = row.metrics && typeof row.metrics === 'object' ? row.metrics : {};
        const f = {};
        ['output_tokens', 'input_tokens', 'codex_tokens', 'total_tokens'].forEach(k => {
          f[k] = insNum(k in m ? m[k] : row[k]);
        });
        return f;
      })
      .then(settle, () => settle(null));
  }
  function insFillBoard(key, figures) {
    const root = insLive();
    if (!root || account.keyOf(insDoc) !== key) return;
    const card = root.querySelector('[data-ins="score"]');
    if (!card) return;
    const shown = figures || (insCache.board.key === key ? insCache.board.data : null);
    if (!shown) { card.hidden = true; return; }
    card.hidden = false;
    setHtml(card.querySelector('[data-ins="score-body"]'), insBoardBody(shown));
  }

  /* ---------- insights view: status-line tracking ---------- */
  function insOnAction(e) {
    e.preventDefault();
    const el = e.currentTarget;
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') return;
    if (el.dataset.insAct === 'off') {
      post('/league/uninstall-statusline', {}).then(() => {
        toast('Stopped tracking · your statusline is restored');
        setTimeout(() => load(true), 600);
      }, () => toast("couldn't reach zib's local server 😕", true));
      return;
    }
    const setBusy = busy => {
      if (el.tagName === 'BUTTON') el.disabled = busy;
      else el.setAttribute('aria-disabled', busy ? 'true' : 'false');
    };
    setBusy(true);
    el.textContent = 'enabling…';
    const fail = msg => {
      setBusy(false);
      el.textContent = 'enable usage-limit tracking';
      toast(msg || 'Could not enable, check ~/.claude/settings.json', true);
    };
    post('/league/install-statusline', {}).then(ans => {
      if (ans && ans.ok) {
        toast('Usage-limit tracking on! ' + (ans.chained ? 'Kept your existing statusline. ' : '') +
          'Send a message in Claude Code and your limits show up here ✨');
        setTimeout(() => load(true), 800);
      } else {
        fail(ans && ans.error ? String(ans.error) : '');
      }
    }, () => fail(''));
  }

  return { render, dropCaches };
})();
