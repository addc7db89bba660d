/* ---------- the squad view: league boards, sign-in and squads ---------- */
// Drawn when entered and after manual loads; the board comes from the league itself.
const squadView = (function () {
  const SQ_POOLS = ['claude', 'codex', 'all'];
  const SQ_LOOPBACK = ['127.0.0.1', 'localhost', '[::1]'];
  const SQ_POLL_CAP = 151;           // about five minutes of status polls, one every 2 s
  const SQ_BOARD_TIMEOUT = 20000;    // a league that never answers counts as unreachable

  const sqState = {
    render: 0,          // bumped by every render; async work touches the view only while it still matches
    waiting: false,     // GitHub sign-in under way (survives re-renders, not a reload)
    polls: 0,           // status polls made for the current sign-in
    pollGen: 0,         // one poll loop per sign-in click
    window: 'today',    // today | week | alltime
    mode: store.get('ccmode') === 'impact' ? 'impact' : 'tokens',
    pool: SQ_POOLS.includes(store.get('ccpool')) ? store.get('ccpool') : null,  // null: automatic
    expanded: false,
    explainOpen: false, // the score explainer stays open across board redraws
    syncReload: false,  // a load started by the squad reconcile is in flight
    gone: '',           // squad code whose board answered 404 and was pruned
    wired: false,
    board: null,        // { answer, login } of the board on screen
    owner: null,        // { id, name, members } when the viewer owns the squad on screen
  };

  function sqTeams(lg) {
    return (Array.isArray(lg.teams) ? lg.teams : [])
      .filter(t => t && typeof t === 'object' && t.id != null && String(t.id) !== '');
  }
  function sqSameCode(a, b) {
    return a != null && b != null && String(a).toUpperCase() === String(b).toUpperCase();
  }
  // The agents the local history holds: /data sends them with the league part.
  function sqAgents(lg) {
    return Array.isArray(lg.agents) ? lg.agents : [];
  }
  // The chosen pool, or the one agent the local history holds, else both.
  function sqPool(lg) {
    if (sqState.pool) return sqState.pool;
    const a = sqAgents(lg);
    if (a.length === 1 && a[0] === 'claude') return 'claude';
    if (a.length === 1 && a[0] === 'codex') return 'codex';
    return 'all';
  }
  function sqTrimBase(url) {
    return String(url == null ? '' : url).trim().replace(/\/+$/, '');
  }
  // The league base the page may read from: https anywhere, plain http only on this machine.
  function sqBoardBase(url) {
    const raw = sqTrimBase(url);
    let u;
    try { u = new URL(raw); } catch (e) { return ''; }
    if (u.protocol === 'https:') return raw;
    if (u.protocol === 'http:' && SQ_LOOPBACK.includes(u.hostname)) return raw;
    return '';
  }
  function sqBoardUrl(base, team, pool) {
    const q = [];
    if (team) q.push('team=' + encodeURIComponent(team));
    if (pool !== 'all') q.push('agents=' + encodeURIComponent(pool));
    return base + '/api/leaderboard' + (q.length ? '?' + q.join('&') : '');
  }
  // An avatar address the page may load: https only; else ''.
  function safeAvatar(url) {
    try {
      const u = new URL(String(url));
      return u.protocol === 'https:' ? String(url) : '';
    } catch (e) { return ''; }
  }
  function sqMask(code) {
    return '•'.repeat(Array.from(String(code)).length);
  }
  function sqCurrent(run) {
    return run === sqState.render;
  }
  function sqArea() {
    return document.getElementById('league-view');
  }

  /* ---------- markup ---------- */
  function sqHeroSignIn(theme, expired) {
    const button = sqState.waiting
      ? html`<button class="btn sq-wait" disabled>opening GitHub… finish in your browser</button>`
      : html`<button class="btn" data-sq="login">${expired ? '🔓 Log in with GitHub again' : '🔓 Log in with GitHub'}</button>`;
    const text = expired
      ? { hi: 'uh oh!', headline: 'Your GitHub login expired 🔑',
          line: 'The league can\'t verify your token any more, so your reports aren\'t counting right now. Log in again and zib will pick right back up — nothing else to redo 💛' }
      : { hi: 'join the squad!', headline: 'Race your friends 🏁',
          line: 'Log in with GitHub to get on the leaderboard. zib keeps your numbers; you keep the bragging rights 💛' };
    return joinHtml(html`<div class="card hero sq-signin">`, art.drawMascot(theme, expired ? 'sad' : 'cheer'),
      html`<div class="bubble"><div class="hi">${text.hi}</div><div class="headline">${text.headline}</div>`,
      html`<div class="line">${text.line}</div><div class="sq-cta">${button}</div></div></div>`);
  }

  function sqHeroSignedIn(theme, lg) {
    const id = lg.identity && typeof lg.identity === 'object' ? lg.identity : {};
    const who = id.name || id.login || '';
    return joinHtml(html`<div class="card hero sq-hero"><div class="sq-stage" aria-hidden="true"><div class="sq-mascot">`,
      art.bareMascot(theme, 'happy'), html`</div></div><div class="bubble"><div class="hi">hi ${who}!</div>`,
      html`<div class="headline">The squad leaderboard 🏁</div>`,
      html`<div class="line">Same fair, time-adjusted scores, just you vs the crew.</div></div></div>`);
  }

  function sqPill(label, attrs, on, tip) {
    return html`<button class="pill" ${attrs} aria-pressed="${on ? 'true' : 'false'}"${tip ? html` title="${tip}"` : ''}>${label}</button>`;
  }

  function sqScopeRow(teams, active, pool) {
    const activeKnown = teams.some(t => sqSameCode(t.id, active));
    const scope = joinHtml(sqPill('🌍 everyone', html`data-sq="scope" data-team=""`, !active),
      teams.map(t => sqPill('👯 ' + (t.name || t.id), html`data-sq="scope" data-team="${t.id}"`,
        activeKnown && sqSameCode(t.id, active))));
    const pools = joinHtml(sqPill('✳️ claude', html`data-sq="pool" data-pool="claude"`, pool === 'claude',
        'only Claude Code activity — Codex work and Codex-only folks sit this pool out, and scores re-rank within it'),
      sqPill('🌀 codex', html`data-sq="pool" data-pool="codex"`, pool === 'codex',
        'only Codex activity — Claude work sits this pool out, and scores re-rank within it'),
      sqPill('🤝 both', html`data-sq="pool" data-pool="all"`, pool === 'all', 'Claude + Codex combined — the classic board'));
    return joinHtml(
      html`<div class="sq-row"><div class="sq-left"><div class="seg sq-scope" role="group" aria-label="who you race">${scope}</div>`,
      html`<button class="pill dashed" data-sq="newform" aria-expanded="false" title="create a squad or join one with a code">+ new squad</button></div>`,
      html`<div class="seg sq-end" role="group" aria-label="agent pool">${pools}</div></div>`);
  }

  function sqNewForm() {
    return joinHtml(html`<div class="sq-form" hidden>`,
      html`<input type="text" class="sq-name" placeholder="new team name" aria-label="new team name" autocomplete="off">`,
      html`<button class="btn" data-sq="create">create team</button><span class="soft sq-or">or</span>`,
      html`<input type="text" class="sq-code" placeholder="team id" aria-label="team id" maxlength="12" autocomplete="off" spellcheck="false">`,
      html`<button class="btn ghost" data-sq="join">join</button></div>`);
  }

  function sqSquadBar(team) {
    return joinHtml(html`<div class="sq-bar" data-team="${team.id}"><span class="soft sq-share">share</span>`,
      html`<code class="sq-chip" data-shown="0">${sqMask(team.id)}</code>`,
      html`<button class="btn ghost sq-eye" data-sq="eye" aria-pressed="false" aria-label="show team code" title="show/hide team code for screenshots">👁</button>`,
      html`<button class="btn ghost" data-sq="invite" title="copy an invite link — teammates click it and zib joins them to this squad">🔗 invite link</button>`,
      html`<div class="sq-gap"></div><button class="btn ghost" data-sq="leave">leave</button></div>`);
  }

  function sqSkeleton() {
    return html`<div class="skel"></div><div class="skel"></div><div class="skel sq-skel-dim"></div>`;
  }

  function sqBoardFailed(error) {
    return html`<div class="empty sq-fail"${error ? html` title="${error}"` : ''}>can’t reach the leaderboard 😕<br><button class="btn ghost" data-sq="retry">try again</button></div>`;
  }

  /* ---------- the view ---------- */
  function render(doc) {
    const area = sqArea();
    if (!area) return;
    sqWire(area);
    const run = ++sqState.render;
    const chained = sqState.syncReload;
    sqState.board = null;
    sqState.owner = null;
    const theme = currentTheme();
    if (!doc) {
      setHtml(area, html`<div class="card">${sqSkeleton()}</div>`);
      return;
    }
    const lg = leagueOf(doc);
    if (!lg.configured) { setHtml(area, sqHeroSignIn(theme, false)); return; }
    if (lg.auth_invalid) { setHtml(area, sqHeroSignIn(theme, true)); return; }

    // signed in: a sign-in still marked as under way is over
    if (sqState.waiting) { sqState.waiting = false; sqState.polls = 0; sqState.pollGen++; }
    const teams = sqTeams(lg);
    const active = lg.active_team == null || lg.active_team === '' ? '' : String(lg.active_team);
    const team = active ? teams.find(t => sqSameCode(t.id, active)) : null;
    const pool = sqPool(lg);
    const login = lg.identity && lg.identity.login ? String(lg.identity.login) : '';

    setHtml(area, joinHtml(sqHeroSignedIn(theme, lg), html`<div class="card sq-card">`, sqScopeRow(teams, active, pool),
      sqNewForm(), team ? sqSquadBar(team) : '', html`<div class="sq-board" aria-live="polite">${sqSkeleton()}</div></div>`));

    post('/league/sync-teams', {}).then(a => {
      if (a && a.ok && a.changed && !chained) {
        sqState.syncReload = true;
        Promise.resolve(load(true)).catch(() => {}).then(() => { sqState.syncReload = false; });
      }
    }).catch(() => {});

    sqReadBoard(run, lg, active, team, pool, login);
  }

  function sqReadBoard(run, lg, active, team, pool, login) {
    const base = sqBoardBase(lg.server_url);
    const fail = error => {
      if (!sqCurrent(run)) return;
      const box = sqArea().querySelector('.sq-board');
      if (box) setHtml(box, sqBoardFailed(error));
    };
    if (!base) { fail('the league address is not https'); return; }
    const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = ctrl ? setTimeout(() => ctrl.abort(), SQ_BOARD_TIMEOUT) : 0;
    fetch(sqBoardUrl(base, active, pool), {
      credentials: 'omit', cache: 'no-store', headers: { Accept: 'application/json' },
      signal: ctrl ? ctrl.signal : undefined,
    }).then(r => r.text().then(text => {
      let answer = null;
      try { answer = JSON.parse(text); } catch (e) { answer = null; }
      return { status: r.status, ok: r.ok, answer };
    })).then(res => {
      clearTimeout(timer);
      if (!sqCurrent(run)) return;
      const answer = res.answer && typeof res.answer === 'object' && !Array.isArray(res.answer) ? res.answer : null;
      if (res.status === 404 && active && !sqSameCode(sqState.gone, active)) {
        // the squad was deleted elsewhere: back to everyone, prune the list, reload
        sqState.gone = active;
        post('/league/active', { team_id: null }).catch(() => {})
          .then(() => post('/league/sync-teams', { force: true }).catch(() => {}))
          .then(() => load(true));
        return;
      }
      if (!res.ok) { fail((answer && answer.error) || 'request failed'); return; }
      if (!answer) { fail('request failed'); return; }
      sqState.gone = '';
      const box = sqArea().querySelector('.sq-board');
      if (!box) return;
      sqState.board = { answer, login };
      lbDraw(box, answer, login);
      sqOwnerTools(answer, login, team);
    }).catch(err => {
      clearTimeout(timer);
      fail(err && err.message);
    });
  }

  // The owner of the squad on screen can hand it over or delete it.
  function sqOwnerTools(answer, login, team) {
    const scope = answer.scope && typeof answer.scope === 'object' ? answer.scope : null;
    if (!scope || !scope.id || !login || String(scope.created_by) !== login) return;
    const bar = sqArea().querySelector('.sq-bar');
    if (!bar || bar.querySelector('[data-sq="delete"]')) return;
    const seen = new Set(), members = [];
    ['today', 'week', 'alltime'].forEach(w => (Array.isArray(answer[w]) ? answer[w] : []).forEach(r => {
      if (!r || typeof r !== 'object' || r.login == null || r.login === '') return;
      const who = String(r.login);
      if (who === login || seen.has(who)) return;
      seen.add(who);
      members.push({ login: who, name: String(r.name || who) });
    }));
    const name = (team && team.name) || scope.name || '';
    sqState.owner = { id: team ? String(team.id) : String(scope.id), name: String(name), members };
    const pick = members.length && !bar.querySelector('.sq-owner-pick')
      ? joinHtml(html`<select class="sq-owner-pick" aria-label="make owner"><option value="">👑 make owner…</option>`,
        members.map(m => html`<option value="${m.login}">${m.name}</option>`),
        html`</select><button class="btn ghost" data-sq="transfer">transfer</button>`)
      : '';
    addHtml(bar, html`<span class="sq-owner">${pick}<button class="btn ghost sq-delete" data-sq="delete">🗑 delete team</button></span>`);
  }

  /* ---------- sign-in ---------- */
  function sqRerender() {
    if (state.view === 'league') render(state.doc);
  }

  function sqStartLogin() {
    if (sqState.waiting) return;
    sqState.waiting = true;
    sqState.polls = 0;
    const gen = ++sqState.pollGen;
    sqRerender();
    post('/league/login', {}).then(() => sqPoll(gen), () => {
      // the start request got no answer at all: nothing will open, so say so
      if (gen !== sqState.pollGen || !sqState.waiting) return;
      sqState.waiting = false;
      sqState.polls = 0;
      sqRerender();
      toast("couldn't reach zib's local server 😕", true);
    });
  }

  function sqPoll(gen) {
    if (gen !== sqState.pollGen || !sqState.waiting) return;
    if (sqState.polls >= SQ_POLL_CAP) {
      sqState.waiting = false;
      sqState.polls = 0;
      sqRerender();
      toast('Login timed out, give it another try 🐣', true);
      return;
    }
    sqState.polls++;
    post('/league/login-status', {}).then(a => {
      if (gen !== sqState.pollGen || !sqState.waiting) return;
      const status = a && a.status;
      if (status === 'done') {
        sqState.waiting = false;
        sqState.polls = 0;
        load(true);
      } else if (status === 'error') {
        sqState.waiting = false;
        sqState.polls = 0;
        sqRerender();
        toast('Login didn’t complete, give it another try 🐣', true);
      } else {
        setTimeout(() => sqPoll(gen), 2000);
      }
    }, () => {
      if (gen === sqState.pollGen && sqState.waiting) setTimeout(() => sqPoll(gen), 2500);
    });
  }

  /* ---------- controls ---------- */
  function sqBusy(btn, on) {
    if (btn) btn.disabled = on;
  }

  function sqActiveBar() {
    return sqArea().querySelector('.sq-bar');
  }

  function sqCreate(btn) {
    const field = sqArea().querySelector('.sq-name');
    const name = field ? field.value.trim() : '';
    if (!name) return;
    sqBusy(btn, true);
    post('/league/create', { name }).then(a => {
      sqBusy(btn, false);
      if (a && a.ok) {
        toast('Team made! Share id: ' + String((a.team && a.team.id) || ''));
        load(true);
      } else {
        toast((a && a.error) || 'Could not create team', true);
      }
    }, () => { sqBusy(btn, false); toast('Could not create team', true); });
  }

  function sqJoin(btn) {
    const field = sqArea().querySelector('.sq-code');
    const code = field ? field.value.trim() : '';
    if (!code) return;
    sqBusy(btn, true);
    post('/league/join', { team_id: code }).then(a => {
      sqBusy(btn, false);
      if (a && a.ok) {
        toast('Joined ' + String((a.team && a.team.name) || code) + '! 🎉');
        load(true);
      } else {
        toast((a && a.error) || 'Could not join team', true);
      }
    }, () => { sqBusy(btn, false); toast('Could not join team', true); });
  }

  function sqScope(code) {
    post('/league/active', { team_id: code || null }).catch(() => {}).then(() => load(true));
  }

  function sqToggleForm(btn) {
    const form = sqArea().querySelector('.sq-form');
    if (!form) return;
    form.hidden = !form.hidden;
    btn.setAttribute('aria-expanded', form.hidden ? 'false' : 'true');
    if (!form.hidden) { const f = form.querySelector('input'); if (f) f.focus(); }
  }

  function sqToggleCode(btn) {
    const bar = sqActiveBar();
    const chip = bar && bar.querySelector('.sq-chip');
    if (!chip) return;
    const show = chip.dataset.shown !== '1';
    const code = bar.dataset.team || '';
    chip.dataset.shown = show ? '1' : '0';
    chip.textContent = show ? code : sqMask(code);
    btn.textContent = show ? '🙈' : '👁';
    btn.setAttribute('aria-pressed', show ? 'true' : 'false');
    btn.setAttribute('aria-label', show ? 'hide team code' : 'show team code');
    btn.classList.toggle('on', show);
  }

  function sqInvite() {
    const bar = sqActiveBar();
    const code = bar ? bar.dataset.team || '' : '';
    if (!code) return;
    const lg = leagueOf(state.doc);
    const team = sqTeams(lg).find(t => sqSameCode(t.id, code));
    const link = sqTrimBase(lg.server_url) + '/invite/' + encodeURIComponent(code);
    const ask = () => { window.prompt('Copy this link:', link); };
    const clip = navigator.clipboard;
    if (!clip || typeof clip.writeText !== 'function') { ask(); return; }
    clip.writeText(link).then(() => {
      toast('Invite link copied ✨ anyone who clicks it joins ' + String((team && team.name) || 'the squad'));
    }, ask);
  }

  function sqLeave() {
    const bar = sqActiveBar();
    const code = bar ? bar.dataset.team || '' : '';
    if (!code || !window.confirm('Leave this team?')) return;
    post('/league/leave', { team_id: code }).catch(() => {}).then(() => load(true));
  }

  function sqTransfer(btn) {
    const owner = sqState.owner;
    const pickEl = sqArea().querySelector('.sq-owner-pick');
    const to = pickEl ? pickEl.value : '';
    if (!owner || !to) return;
    const member = owner.members.find(m => m.login === to);
    const name = member ? member.name : to;
    if (!window.confirm('Hand "' + owner.name + '" to ' + name + '? You’ll no longer be the owner.')) return;
    sqBusy(btn, true);
    post('/league/transfer', { team_id: owner.id, to }).then(a => {
      sqBusy(btn, false);
      if (a && a.ok) {
        toast('Squad handed to ' + name + ' 👑');
        load(true);
      } else {
        toast((a && a.error) || 'Could not transfer', true);
      }
    }, () => { sqBusy(btn, false); toast('Could not transfer', true); });
  }

  function sqDelete() {
    const owner = sqState.owner;
    if (!owner) return;
    if (!window.confirm('Delete "' + owner.name + '" for everyone? This can\'t be undone.')) return;
    post('/league/delete', { team_id: owner.id }).catch(() => {}).then(() => load(true));
  }

  function sqRedrawBoard() {
    const box = sqArea().querySelector('.sq-board');
    if (box && sqState.board) lbDraw(box, sqState.board.answer, sqState.board.login);
  }

  function sqOnClick(e) {
    const el = e.target.closest && e.target.closest('[data-sq], [data-lb]');
    if (!el || el.disabled) return;
    const lb = el.dataset.lb;
    if (lb === 'window') {
      sqState.window = el.dataset.v; sqState.expanded = false; sqRedrawBoard(); return;
    }
    if (lb === 'mode') {
      sqState.mode = el.dataset.v === 'impact' ? 'impact' : 'tokens';
      store.set('ccmode', sqState.mode);
      sqState.expanded = false; sqRedrawBoard(); return;
    }
    if (lb === 'more') { sqState.expanded = !sqState.expanded; sqRedrawBoard(); return; }
    switch (el.dataset.sq) {
      case 'login': sqStartLogin(); break;
      case 'scope': sqScope(el.dataset.team); break;
      case 'pool':
        if (!SQ_POOLS.includes(el.dataset.pool)) break;
        sqState.pool = el.dataset.pool;
        store.set('ccpool', sqState.pool);
        render(state.doc);
        break;
      case 'newform': sqToggleForm(el); break;
      case 'create': sqCreate(el); break;
      case 'join': sqJoin(el); break;
      case 'eye': sqToggleCode(el); break;
      case 'invite': sqInvite(); break;
      case 'leave': sqLeave(); break;
      case 'transfer': sqTransfer(el); break;
      case 'delete': sqDelete(); break;
      case 'retry': render(state.doc); break;
    }
  }

  function sqOnKey(e) {
    if (e.key !== 'Enter' || e.isComposing) return;
    const t = e.target;
    if (!t.classList) return;
    if (t.classList.contains('sq-name')) { e.preventDefault(); sqCreate(sqArea().querySelector('[data-sq="create"]')); }
    else if (t.classList.contains('sq-code')) { e.preventDefault(); sqJoin(sqArea().querySelector('[data-sq="join"]')); }
  }

  function sqWire(area) {
    if (sqState.wired) return;
    sqState.wired = true;
    area.addEventListener('click', sqOnClick);
    area.addEventListener('keydown', sqOnKey);
    area.addEventListener('toggle', e => {
      if (e.target.classList && e.target.classList.contains('lb-explain') && e.target.dataset.variant === 'squad')
        sqState.explainOpen = e.target.open;
    }, true);
    // an avatar that fails to load becomes the empty circle
    area.addEventListener('error', e => {
      const img = e.target;
      if (img && img.tagName === 'IMG' && img.classList.contains('lb-av')) {
        const dot = document.createElement('span');
        dot.className = 'lb-av';
        img.replaceWith(dot);
      }
    }, true);
  }

  /* ---------- leaderboard table ---------- */
  const LB_WINDOWS = [['today', 'today'], ['week', 'this week'], ['alltime', 'all time']];
  const LB_MODES = [['impact', '🏆 performance'], ['tokens', '🔥 tokenmaxx']];
  const LB_ACTIVITY = ['output_tokens', 'input_tokens', 'codex_tokens', 'total_tokens', 'tool_calls', 'changes', 'reads', 'messages_sent'];
  const LB_SKIP_ALWAYS = ['changes', 'input_tokens'];
  const LB_SKIP_TOKENS = ['commits', 'reads', 'files_touched', 'efficiency', 'leverage_ratio', 'output_tokens'];
  const LB_PREVIEW = 5;
  const LB_MEDALS = ['🥇', '🥈', '🥉'];

  // [extensions, label, tile, text colour, tile text]; a null tile is the split two-colour one
  const LB_LANGS = [
    [['.js', '.mjs', '.cjs'], 'JS', '#F7DF1E', '#111', 'JS'],
    [['.jsx'], 'JSX', '#F7DF1E', '#111', 'JS'],
    [['.ts'], 'TS', '#3178C6', '#fff', 'TS'],
    [['.tsx'], 'TSX', '#3178C6', '#fff', 'TS'],
    [['.py', '.pyw', '.pyi'], 'Python', null, null, ''],
    [['.html', '.htm'], 'HTML', '#E34F26', '#fff', '<>'],
    [['.css'], 'CSS', '#1572B6', '#fff', '#'],
    [['.scss', '.sass'], 'Sass', '#CC6699', '#fff', 'S'],
    [['.json'], 'JSON', '#2B2B2B', '#fff', '{}'],
    [['.md', '.markdown'], 'Markdown', '#3A3A3A', '#fff', 'M'],
    [['.go'], 'Go', '#00ADD8', '#fff', 'Go'],
    [['.rs'], 'Rust', '#2B2B2B', '#fff', 'R'],
    [['.rb'], 'Ruby', '#CC342D', '#fff', 'Rb'],
    [['.java'], 'Java', '#EA2D2E', '#fff', 'J'],
    [['.kt', '.kts'], 'Kotlin', '#7F52FF', '#fff', 'K'],
    [['.c', '.h'], 'C', '#5C6BC0', '#fff', 'C'],
    [['.cpp', '.cc', '.hpp'], 'C++', '#00599C', '#fff', 'C++'],
    [['.cs'], 'C#', '#68217A', '#fff', 'C#'],
    [['.php'], 'PHP', '#777BB4', '#fff', 'php'],
    [['.swift'], 'Swift', '#F05138', '#fff', 'S'],
    [['.sh', '.bash', '.zsh'], 'Shell', '#2B2B2B', '#4EAA25', '>_'],
    [['.yml', '.yaml'], 'YAML', '#CB171E', '#fff', 'Y'],
    [['.sql'], 'SQL', '#336791', '#fff', 'SQL'],
    [['.vue'], 'Vue', '#35495E', '#42B883', 'V'],
    [['.dart'], 'Dart', '#0175C2', '#fff', 'D'],
    [['.lua'], 'Lua', '#2C2D72', '#fff', 'L'],
    [['.ex', '.exs'], 'Elixir', '#4B275F', '#fff', 'Ex'],
    [['.r'], 'R', '#276DC3', '#fff', 'R'],
    [['.pl'], 'Perl', '#39457E', '#fff', 'pl'],
  ];
  const LB_LANG_BY_EXT = (function () {
    const map = {};
    LB_LANGS.forEach(([exts, label, bg, fg, text]) => exts.forEach(x => { map[x] = { label, bg, fg, text }; }));
    return map;
  })();
  let lbSeq = 0;   // ids inside the language tiles never collide

  const LB_FONT = 'system-ui, -apple-system, Segoe UI, sans-serif';
  const LB_CLAUDE_MARK = (function () {
    let d = '';
    for (let i = 0; i < 8; i++) {
      const a = i * Math.PI / 4, c = Math.cos(a), s = Math.sin(a);
      const r = v => Math.round(v * 100) / 100;
      d += 'M' + r(6 + 1.5 * c) + ' ' + r(6 + 1.5 * s) + 'L' + r(6 + 5.3 * c) + ' ' + r(6 + 5.3 * s);
    }
    return html`<svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true" focusable="false"><path d="${d}" fill="none" stroke="currentColor" stroke-width="1.05" stroke-linecap="round"/></svg>`;
  })();
  const LB_CODEX_MARK = joinHtml(html`<svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true" focusable="false">`,
    html`<g fill="none" stroke="currentColor" stroke-width="1.05">`,
    [0, 60, 120].map(a => html`<ellipse cx="6" cy="6" rx="5" ry="2.15" transform="rotate(${a} 6 6)"/>`),
    html`</g></svg>`);

  function lbNum(v) {
    const n = Number(v);
    return v != null && v !== '' && Number.isFinite(n) ? n : 0;
  }
  function lbHas(v) {
    return v != null && v !== '' && Number.isFinite(Number(v));
  }
  function lbMetrics(row) {
    return row.metrics && typeof row.metrics === 'object' && !Array.isArray(row.metrics) ? row.metrics : {};
  }
  function lbActive(row) {
    if (lbNum(row.score) > 0 || lbNum(row.score_tokens) > 0) return true;
    const m = lbMetrics(row);
    return LB_ACTIVITY.some(k => lbNum(m[k]) > 0);
  }
  function lbTokenParts(m) {
    return { out: lbNum(m.output_tokens), inp: lbNum(m.input_tokens), codex: lbNum(m.codex_tokens) };
  }
  function lbSeg(label, kind, list, current, extra) {
    return html`<div class="seg${extra || ''}" role="group" aria-label="${label}">${list.map(([v, text]) =>
      html`<button class="pill" data-lb="${kind}" data-v="${v}" aria-pressed="${v === current}">${text}</button>`)}</div>`;
  }

  function lbRankText(n) {
    if (currentTheme() === 'racing') return 'P' + n;
    return n >= 1 && n <= 3 && n === Math.floor(n) ? LB_MEDALS[n - 1] : String(n);
  }

  function lbLangTile(ext) {
    const given = String(ext);
    let key = given.trim().toLowerCase();
    if (key && key[0] !== '.') key = '.' + key;
    const lang = Object.prototype.hasOwnProperty.call(LB_LANG_BY_EXT, key) ? LB_LANG_BY_EXT[key] : null;
    if (!lang) return html`<span class="lb-lang lb-lang-miss" title="top language: ${given}">🗂</span>`;
    let inner;
    if (!lang.bg) {
      const id = 'lbsp' + (++lbSeq);
      inner = joinHtml(html`<defs><linearGradient id="${id}" x1="0" y1="0" x2="1" y2="1">`,
        html`<stop offset=".5" stop-color="#3776AB"/><stop offset=".5" stop-color="#FFD343"/></linearGradient></defs>`,
        html`<rect width="20" height="20" rx="5" fill="url(#${id})"/>`,
        html`<circle cx="6.2" cy="6.2" r="1.7" fill="#FFD343"/><circle cx="13.8" cy="13.8" r="1.7" fill="#3776AB"/>`);
    } else {
      const len = Array.from(lang.text).length;
      const size = len >= 3 ? 7 : len === 2 ? 9 : 12;
      inner = joinHtml(html`<rect width="20" height="20" rx="5" fill="${lang.bg}"/>`,
        html`<text x="10" y="10.6" text-anchor="middle" dominant-baseline="central" font-family="${LB_FONT}"`,
        html` font-weight="800" font-size="${size}" fill="${lang.fg}">${lang.text}</text>`);
    }
    return joinHtml(html`<span class="lb-lang" title="top language: ${lang.label}">`,
      html`<svg viewBox="0 0 20 20" width="16" height="16" aria-hidden="true" focusable="false">${inner}</svg></span>`);
  }

  function lbAgentMarks(row) {
    return (Array.isArray(row.agents) ? row.agents : []).map(a =>
      a === 'claude' ? html`<span class="lb-agent" title="tracked via Claude Code">${LB_CLAUDE_MARK}</span>`
        : a === 'codex' ? html`<span class="lb-agent" title="tracked via Codex">${LB_CODEX_MARK}</span>` : '');
  }

  function lbBadges(row) {
    const ins = row.insights && typeof row.insights === 'object' ? row.insights : null;
    if (!ins) return '';
    const out = [];
    const present = v => v != null && v !== '';
    if (present(ins.model)) out.push(html`<span class="lb-badge lb-model" title="model mix">🧠 ${ins.model}</span>`);
    if (present(ins.language)) out.push(lbLangTile(ins.language));
    if (lbHas(ins.cost_usd)) out.push(html`<span class="lb-badge" title="est. API cost">💸 ${compactDollars(Number(ins.cost_usd))}</span>`);
    if (lbHas(ins.peak_hour)) out.push(html`<span class="lb-badge" title="peak coding hour">🕐 ${hourLabel(Number(ins.peak_hour))}</span>`);
    const lim = ins.limits && typeof ins.limits === 'object' ? ins.limits : null;
    if (lim) {
      const parts = [];
      if (lbHas(lim.five_hour_pct)) parts.push('5h ' + Math.round(Number(lim.five_hour_pct)) + '%');
      if (lbHas(lim.seven_day_pct)) parts.push('7d ' + Math.round(Number(lim.seven_day_pct)) + '%');
      if (parts.length) out.push(html`<span class="lb-badge" title="usage limits">🔋 ${parts.join(' · ')}</span>`);
    }
    return out.length ? html`<span class="lb-badges">${out}</span>` : '';
  }

  function lbCaption(pool, mode) {
    const who = pool === 'claude'
      ? html`✳️ <b>claude pool</b> — only Claude Code activity counts here; Codex work (and Codex-only folks) sit this one out. everyone is re-ranked within the pool.<br>`
      : pool === 'codex'
        ? html`🌀 <b>codex pool</b> — only Codex activity counts here; Claude work sits this one out. everyone is re-ranked within the pool.<br>`
        : '';
    const how = mode === 'tokens'
      ? html`🔥 <b>the bonfire board</b> — pure volume, zero judgement. the rank IS your total tokens: input + output + Codex, every token counted once (cache reads excluded). burn brightly.`
      : html`🏆 <b>real work, receipts attached</b> — commits vouch for changes (uncommitted counts 40%), and deep investigation/reuse sessions score through the read lane.`;
    return html`<div class="lb-caption">${who}${how}</div>`;
  }

  function lbCell(key, m) {
    if (key === 'output_tokens') {
      const p = lbTokenParts(m);
      const tip = 'output ' + fmtMetric('output_tokens', p.out) + ' · input ' + fmtMetric('input_tokens', p.inp) +
        (p.codex ? ' · Codex ' + fmtMetric('codex_tokens', p.codex) : '');
      return html`<td class="lb-tip" title="${tip}">${fmtMetric('output_tokens', p.out + p.inp + p.codex)}</td>`;
    }
    if (key === 'commits') {
      return joinHtml(
        html`<td class="lb-tip" title="commits you authored that day, verified locally from git — the receipt that unlocks full change credit">`,
        html`${fmtMetric('commits', m.commits)}</td>`);
    }
    if (key === 'files_touched') {
      return html`<td class="lb-tip" title="${fmtMetric('changes', lbNum(m.changes)) + ' changes (edits & writes)'}">${
        fmtMetric('files_touched', m.files_touched)}</td>`;
    }
    return html`<td>${fmtMetric(key, m[key])}</td>`;
  }

  function lbScoreCell(row, mode) {
    if (mode !== 'tokens') return html`<td class="lb-score">${lbNum(row.score).toFixed(2)}</td>`;
    const m = lbMetrics(row), p = lbTokenParts(m);
    const total = lbHas(m.total_tokens) ? Number(m.total_tokens) : p.out + p.inp + p.codex;
    const tip = [];
    if (p.out) tip.push('output ' + fmtMetric('output_tokens', p.out));
    if (p.inp) tip.push('input ' + fmtMetric('input_tokens', p.inp));
    if (p.codex) tip.push('Codex ' + fmtMetric('codex_tokens', p.codex));
    const title = tip.length ? html` lb-tip" title="${tip.join(' · ')}` : '';
    return html`<td class="lb-score${title}">${fmtMetric('total_tokens', total)}</td>`;
  }

  // One leaderboard answer as markup, for the current window, mode and expansion.
  function lbBoardHtml(answer, login, view) {
    const win = view.window, mode = view.mode;
    let rows = (Array.isArray(answer[win]) ? answer[win] : []).filter(r => r && typeof r === 'object');
    if (mode === 'tokens') {
      rows = rows.map((r, i) => ({ r, i })).sort((a, b) =>
        lbNum(b.r.score_tokens) - lbNum(a.r.score_tokens) || lbNum(a.r.rank) - lbNum(b.r.rank) || a.i - b.i).map(x => x.r);
    }
    const scope = answer.scope && typeof answer.scope === 'object' ? answer.scope : {};
    let quiet = 0;
    if (!scope.id) {
      const kept = rows.filter(lbActive);
      quiet = rows.length - kept.length;
      rows = kept;
    }
    const switches = html`<div class="lb-switches">${lbSeg('time window', 'window', LB_WINDOWS, win)}${
      lbSeg('ranking mode', 'mode', LB_MODES, mode, ' sq-end')}</div>`;
    if (!rows.length) {
      return html`${switches}<div class="empty lb-empty">${quiet
        ? 'everyone is quiet right now 🫥 (' + quiet + ' signed up) — be the first to score today!'
        : 'no reports yet, get the squad coding! 🐣'}</div>`;
    }
    const cols = (Array.isArray(answer.metrics) ? answer.metrics : [])
      .filter(c => c && typeof c.key === 'string' && !LB_SKIP_ALWAYS.includes(c.key) &&
        !(mode === 'tokens' && LB_SKIP_TOKENS.includes(c.key)));
    const head = html`<tr><th class="lb-rank"></th><th class="lb-who">who</th><th>${mode === 'tokens' ? 'tokens' : 'score'}</th>${
      cols.map(c => html`<th>${c.key === 'output_tokens' ? 'Tokens' : c.label}</th>`)}</tr>`;
    const meIndex = login ? rows.findIndex(r => String(r.login) === login) : -1;
    let shown = rows.map((r, i) => ({ r, i }));
    if (!view.expanded) {
      shown = shown.slice(0, LB_PREVIEW);
      if (meIndex >= LB_PREVIEW) shown.push({ r: rows[meIndex], i: meIndex });
    }
    const body = shown.map(({ r, i }) => {
      const me = login !== '' && String(r.login) === login;
      let rank = mode === 'tokens' ? lbNum(r.rank_tokens) : lbNum(r.rank);
      if (mode === 'tokens' && !rank) rank = i + 1;
      const avatar = safeAvatar(r.avatar);
      const m = lbMetrics(r);
      return joinHtml(
        html`<tr${me ? html` class="me"` : ''}><td class="lb-rank">${lbRankText(rank)}</td><td class="lb-who"><div class="lb-person">`,
        avatar
          ? html`<img class="lb-av" src="${avatar}" alt="" width="26" height="26" loading="lazy" decoding="async" referrerpolicy="no-referrer">`
          : html`<span class="lb-av"></span>`,
        html`<span class="lb-id"><span class="lb-name">${r.name || r.login}</span>${me ? html`<span class="lb-you"> (you)</span>` : ''}`,
        lbAgentMarks(r), html`</span>`, lbBadges(r), html`</div></td>`, lbScoreCell(r, mode),
        cols.map(c => lbCell(c.key, m)), html`</tr>`);
    });
    const more = rows.length > LB_PREVIEW
      ? html`<div class="lb-more-row"><button class="pill lb-more" data-lb="more" aria-expanded="${!!view.expanded}">${
        view.expanded ? 'show less ↑' : 'show all ' + rows.length + ' ↓'}</button></div>` : '';
    return joinHtml(switches, lbCaption(answer.pool, mode),
      scrollTable(html`<table class="t lb-table"><thead>${head}</thead><tbody>${body}</tbody></table>`),
      more, lbExplainer(view.explainOpen));
  }

  function lbDraw(box, answer, login) {
    setHtml(box, lbBoardHtml(answer, login || '', sqState));
    wireScrollers(box);
  }

  /* ---------- score explainer ---------- */
  // How the squad boards score; the settings view explains the personal score (settings.js).
  const LB_EXPLAIN_ROWS = [
    ['changes', METRIC_WORDS.changes + ' — write-lane fuel, at full credit when commits vouch for it'],
    ['commits', 'commits you authored that day, verified locally against your repos\' git history — the receipt that unlocks full change credit'],
    ['reads', 'file reads & code searches (Read/Grep/Glob…) — the investigation lane\'s fuel'],
    ...['output', 'input', 'tools', 'files', 'messages', 'efficiency', 'leverage'].map(key => [key, METRIC_WORDS[key]]),
  ];
  const LB_INTRO = raw(
    '<p><b>🏆 performance</b> rewards verified, useful work. Its biggest column is the <b>work lane</b> — the better of your ' +
    '<b>write lane</b> (changes, at full credit when that day\'s git <b>commits</b> vouch for them, 40% credit otherwise) and your ' +
    '<b>read lane</b> (reads &amp; searches, capped at 60% of a top write day — investigation and reuse-scanning compete, but ' +
    '"I read the whole repo" can\'t farm the board). Then messages and files, plus leverage and efficiency — which count ' +
    '<b>in proportion to your work lane</b>, so great ratios on top of no verified work are worth ~nothing. ' +
    '<b>Raw token volume doesn\'t score here at all.</b></p>' +
    '<p><b>🔥 tokenmaxx</b> is the bonfire board: pure volume, zero judgement. Your rank <b>is your total token count</b> — ' +
    'input + output + Codex, every token counted once, no weights and no normalisation (cache reads are left out — they dwarf ' +
    'real generation). Tool calls and messages are shown but don\'t affect the rank. Same count Claude Code\'s /usage shows. ' +
    'Gaming it is the point.</p>' +
    '<p><b>Performance</b> normalises each column against <b>the group\'s strong-day mark</b> (the 90th percentile, so one runaway ' +
    'day can\'t flatten everyone else), caps it at 1, weights and adds them up, then scales to a <b>score out of 10</b> — always ' +
    '<b>relative to whoever you\'re racing</b>; today / this week / all-time are scored on their own. It\'s an ' +
    '<b>activity score with receipts</b>, not a code-quality judge. Older zib versions don\'t report commits or reads — update, ' +
    'then <b>fill in backlog</b> to get verified credit on your history.</p>');

  // The collapsible "how is it scored" block under the board.
  function lbExplainer(open) {
    return joinHtml(
      html`<details class="lb-explain" data-variant="squad"${open ? ' open' : ''}><summary>🧮 how are the scores worked out?</summary>`,
      html`<div class="lb-explain-body">${LB_INTRO}<p class="lb-means"><b>what each metric means:</b></p>`,
      LB_EXPLAIN_ROWS.map(([name, text]) =>
        html`<div class="lb-metric"><span class="lb-metric-name">${name}</span><span class="lb-metric-text">${text}</span></div>`),
      html`</div></details>`);
  }

  return { render };
})();
