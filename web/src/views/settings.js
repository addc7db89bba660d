/* ---------- the settings view ---------- */
// Rebuilt from the last /data document when entered, after manual loads and after most
// of its own actions; never by the 30-second tick, so a half-typed name survives.
const settingsView = (function () {
  const THEME_CARDS = [
    { key: 'sushi', title: '🍣 Sushi', desc: 'cute sushi buddy cheering you on (default)', dots: ['#FF6FA5', '#D8453F', '#5AB0EA'] },
    { key: 'egg', title: '🐣 Egg', desc: 'the original blob companion', dots: ['#FF6FA5', '#56CFA8', '#A99BFF'] },
    { key: 'pizza', title: '🍕 Pizza', desc: 'a walking slice with extra toppings', dots: ['#FBD24A', '#E8402A', '#F5A623'] },
    { key: 'eagle', title: '🦅 Eagle', desc: 'full 4th of July freedom mode', dots: ['#081B35', '#D8292F', '#F3C64E'] },
    { key: 'racing', title: '🏎️ Racing', desc: 'F1 telemetry - race your ghost cars', dots: ['#E10600', '#FFD500', '#141419'] },
    { key: 'jungle', title: '🌴 Jungle', desc: 'cute animals cycle through the canopy', dots: ['#5FB84A', '#F4C23C', '#1E3A2A'] },
  ];
  const openSections = { appearance: true };
  const SET_SECTIONS = [
    { id: 'appearance', icon: '🎨', tile: '#F4F0FF', name: 'appearance', hint: 'theme · menu bar · ghosts' },
    { id: 'pings', icon: '😴', tile: '#FFF8EE', name: 'pings', hint: 'quiet hours' },
    { id: 'sharing', icon: '📊', tile: '#F3FBFF', name: 'sharing', hint: 'what the boards show about you' },
    { id: 'devices', icon: '💻', tile: '#F0F9FF', name: 'devices', hint: 'name your machines', signedIn: true },
    { id: 'history', icon: '🧮', tile: '#FFF6EC', name: 'history', hint: 'resend your whole history', signedIn: true },
    { id: 'account', icon: '👤', tile: '#FFF1F2', name: 'account', hint: '', signedIn: true },
  ];
  const SET_MENUBAR = [['off', '🐣 mascot'], ['5h', '5h'], ['7d', '7d'], ['both', '5h + 7d']];
  const SET_SHARES = [['model', '🧠 model mix'], ['language', '🗂 top language'], ['cost', '💸 API cost']];
  const SET_LABELS = {
    backfill: '🧮 fill in backlog', reseed: '🕰 re-sync before-zib history',
    logout: 'log out', remove: 'delete account', rename: 'rename', name: 'save',
  };
  const SET_BACKFILL_EVERY = 1200;

  // Account-state reads (lib/league.js): only the newest one may draw (a re-render starts
  // a new one). The backfill run outlives re-renders: its button is redrawn with the live label.
  const setState = { acctGen: 0, backfill: null, backfillTimer: 0 };

  function setIdentity(lg) {
    return lg.identity && typeof lg.identity === 'object' ? lg.identity : null;
  }
  function setTeams(lg) {
    return Array.isArray(lg.teams) ? lg.teams.filter(t => t && typeof t === 'object' && t.id != null) : [];
  }
  function setObj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : {}; }
  function setErr(ans, fallback) {
    return ans && typeof ans === 'object' && ans.error ? String(ans.error) : fallback;
  }
  function setOk(ans) { return !!(ans && typeof ans === 'object' && ans.ok === true); }
  function setArea() { return document.getElementById('settings-view'); }
  function setFind(sel) { const a = setArea(); return a ? a.querySelector(sel) : null; }

  // "9" → "09:00", "9:30" → "09:30"; anything else (or none) → empty.
  function setClock(v) {
    if (v == null) return '';
    const m = /^\s*(\d{1,2})(?::(\d{1,2}))?\s*$/.exec(String(v));
    if (!m) return '';
    const h = Number(m[1]), min = m[2] == null ? 0 : Number(m[2]);
    if (h > 23 || min > 59) return '';
    return String(h).padStart(2, '0') + ':' + String(min).padStart(2, '0');
  }

  function setToggle(attrs, checked, label, extra) {
    return html`<label class="toggle${extra ? ' ' + extra : ''}"><input type="checkbox" ${attrs}${checked ? ' checked' : ''}> ${label}</label>`;
  }

  function themePicker() {
    const current = currentTheme();
    return html`<div class="theme-grid">${THEME_CARDS.map(c => joinHtml(
      html`<button type="button" class="theme-card" data-theme-key="${c.key}" aria-pressed="${c.key === current}">`,
      html`<div class="theme-title">${c.title}</div><div class="theme-desc">${c.desc}</div>`,
      html`<div class="theme-dots">${c.dots.map(d => html`<span data-style-background="${d}"></span>`)}</div></button>`))}</div>`;
  }

  function ghostToggles(doc) {
    const present = GHOSTS.filter(x => doc.ghosts && doc.ghosts[x.name]);
    if (!present.length) return html`<div class="soft note">no ghosts yet - every day you code builds one</div>`;
    return html`<div class="set-row">${present.map(x => setToggle(html`data-ghost="${x.name}"`, ghostShown(x.name), x.label))}</div>`;
  }

  function setMenubarBlock(lg) {
    const mb = lg.menubar && typeof lg.menubar === 'object' ? lg.menubar : { limits: '5h', icon: true };
    const mode = SET_MENUBAR.some(m => m[0] === mb.limits) ? mb.limits : '5h';
    return joinHtml(
      html`<div class="set-label">menu bar shows</div><div class="set-row">`,
      html`<div class="seg" role="group" aria-label="menu bar shows">${SET_MENUBAR.map(m =>
        html`<button type="button" class="pill" data-menubar="${m[0]}" aria-pressed="${m[0] === mode}">${m[1]}</button>`)}</div>`,
      setToggle(html`data-menubar-icon="1"`, mb.icon === true, 'theme icon in front'), html`</div>`,
      html`<div class="soft note">limits refresh every 5 min · zib peeks through for a few seconds each minute 🐣</div>`);
  }

  function setPingsBody(lg) {
    const n = lg.notify && typeof lg.notify === 'object' ? lg.notify : { enabled: true, interval: 30 };
    const every = isNum(n.interval) ? n.interval : 30;
    return joinHtml(
      html`<div class="set-row set-pings">`,
      setToggle(html`data-field="pings-on"`, n.enabled !== false, 'pings on'),
      html`<span class="soft set-word">awake</span>`,
      html`<input type="time" data-field="ping-start" aria-label="awake from" value="${setClock(n.start)}">`,
      html`<span class="soft set-word">to</span>`,
      html`<input type="time" data-field="ping-end" aria-label="awake until" value="${setClock(n.end)}">`,
      html`<button type="button" class="btn" data-act="pings-save">save</button>`,
      html`<button type="button" class="btn ghost" data-act="pings-always">always on</button></div>`,
      html`<div class="soft note">every ${every} min · out of the box zib only pings 9am–5pm</div>`);
  }

  function setSharingBody(lg, signedIn) {
    const s = setObj(lg.insights_share);
    const board = html`<div class="set-label">on the public board</div><div class="set-row">${SET_SHARES.map(x =>
      setToggle(html`data-share="${x[0]}"`, x[0] === 'cost' ? s.cost !== false : s[x[0]] === true, x[1]))}</div>`;
    if (!(signedIn && setTeams(lg).length)) return board;
    return joinHtml(board, html`<div class="set-label">your squads</div>`,
      html`<div data-set="squads"><div class="soft set-wait">loading your squads… ⏳</div></div>`);
  }

  function setSquadCards(lg, acct) {
    const teams = setTeams(lg);
    if (!teams.length) return html``;
    const shares = setObj(lg.insights_teams), excl = setObj(acct.team_excl);
    const items = [];
    if (Array.isArray(acct.codex_ids) && acct.codex_ids.length) items.push({ id: 'codex', label: '🤖 Codex' });
    if (acct.history_tokens && Number(acct.history_tokens) !== 0) items.push({ id: 'history', label: '🕰 before-zib history' });
    (Array.isArray(acct.devices) ? acct.devices : []).forEach(d => {
      if (d && typeof d === 'object' && d.id != null) items.push({ id: String(d.id), label: '💻 ' + (d.name || d.id) });
    });
    return joinHtml(
      html`<div class="set-band set-band-head">👯 <b>your squads</b> <span class="soft">what each squad can see · `,
      html`everywhere else always shows your complete stats</span></div>`,
      teams.map(t => {
        const sh = setObj(shares[t.id]);
        const hidden = Array.isArray(excl[t.id]) ? excl[t.id].map(String) : [];
        const hide = !items.length ? '' : html`<div class="set-mini">hide from this squad’s board</div><div class="set-row">${items.map(it =>
          setToggle(html`data-team-hide="${it.id}" data-team="${t.id}"`, hidden.includes(it.id), it.label, 'white'))}</div>`;
        return joinHtml(
          html`<div class="set-band set-squad" data-team="${t.id}"><div class="set-squad-name">${t.name || t.id}</div>`,
          html`<div class="set-mini">share with this squad</div><div class="set-row">`,
          setToggle(html`data-team-share="hours" data-team="${t.id}"`, sh.hours === true, '🕐 peak hours', 'white'),
          setToggle(html`data-team-share="limits" data-team="${t.id}"`, sh.limits === true, '🔋 usage limits', 'white'),
          html`</div>`, hide, html`</div>`);
      }));
  }

  function setDeviceCard(acct) {
    const devices = (Array.isArray(acct.devices) ? acct.devices : []).filter(d => d && typeof d === 'object' && d.id != null);
    if (!devices.length) return html``;
    return joinHtml(
      html`<div class="set-band set-band-dev">💻 <b>your devices</b> <span class="soft">give each machine a name so the `,
      html`squad settings below read clearly</span></div>`,
      devices.map(d => joinHtml(
        html`<div class="set-row set-device"><input type="text" maxlength="40" data-device-name="${d.id}"`,
        html` aria-label="device name" placeholder="name this device" value="${d.name || ''}">`,
        html`<button type="button" class="btn ghost" data-act="rename" data-device="${d.id}">rename</button></div>`)));
  }

  function setHistoryBody() {
    const bf = setState.backfill;
    return joinHtml(
      html`<div class="set-action"><button type="button" class="btn ghost" data-act="backfill"${bf ? ' disabled' : ''}>`,
      html`${bf ? bf.label : SET_LABELS.backfill}</button><div class="soft note">recomputes your whole history with the `,
      html`latest scoring engine and resends it — updates <b>every</b> squad board, the public board and your all-time totals</div></div>`,
      html`<div class="set-action"><button type="button" class="btn ghost" data-act="reseed">${SET_LABELS.reseed}</button>`,
      html`<div class="soft note">wipes the imported pre-zib figure on the boards and re-imports it fresh from Claude Code’s own `,
      html`stats — use this if “before zib” looks too big</div></div>`);
  }

  function setAccountBody(lg, who) {
    const name = lg.name_change_used
      ? html`<div class="soft set-used">${who} · one-time name change used ✓</div>`
      : joinHtml(html`<div class="set-label">leaderboard name</div><div class="set-row">`,
        html`<input type="text" maxlength="40" data-field="name" aria-label="leaderboard name" placeholder="${who}">`,
        html`<button type="button" class="btn" data-act="set-name">save</button></div>`,
        html`<div class="soft note">heads up — you can change it just once</div>`);
    return joinHtml(name,
      html`<div class="set-label">session</div><div class="set-action"><button type="button" class="btn ghost" data-act="logout">log out</button>`,
      html`<div class="soft note">signs this device out · your stats stay on the leaderboard, log back in anytime with GitHub</div></div>`,
      html`<div class="set-label">danger zone</div><div class="set-action"><button type="button" class="btn ghost set-danger" data-act="delete">delete account</button>`,
      html`<div class="soft note">removes you from every squad and wipes your stats · cannot be undone</div></div>`);
  }

  function setSection(sec, hint, body) {
    return joinHtml(
      html`<details class="set-section" data-section="${sec.id}"${openSections[sec.id] ? ' open' : ''}>`,
      html`<summary><span class="tile" data-style-background="${sec.tile}">${sec.icon}</span><span class="sec-name">${sec.name}</span>`,
      html`<span class="sec-hint">${hint}</span></summary><div class="sec-body">${body}</div></details>`);
  }

  function render(doc) {
    const area = setArea();
    if (!area) return;
    if (!doc) { setHtml(area, html`<div class="card"><div class="empty">loading…</div></div>`); return; }
    const lg = leagueOf(doc), id = setIdentity(lg), signedIn = !!id;
    const who = id ? String(id.name || id.login || '') : '';
    const version = lg.version ? lg.version : '?';
    const bodies = {
      appearance: joinHtml(html`<div class="set-label">theme</div>`, themePicker(), setMenubarBlock(lg),
        html`<div class="set-label">ghosts you race</div>`, ghostToggles(doc)),
      pings: setPingsBody(lg),
      sharing: setSharingBody(lg, signedIn),
      devices: html`<div data-set="devices"><div class="skel set-skel"></div></div>`,
      history: setHistoryBody(),
      account: signedIn ? setAccountBody(lg, who) : '',
    };
    setHtml(area, joinHtml(
      html`<div class="card set-card"><div class="card-title">settings</div>`,
      SET_SECTIONS.filter(s => !s.signedIn || signedIn).map(s => setSection(s, s.id === 'account' ? who : s.hint, bodies[s.id])),
      scoreExplainer(),
      html`<div class="soft foot-line">skipped ${isNum(doc.parse_errors) ? doc.parse_errors : 0} unreadable lines · zib v${version}</div></div>`));
    const sx = area.querySelector('.score-explainer');
    if (sx && openSections.explainer) sx.open = true;
    if (signedIn) setLoadAccount();
    else setState.acctGen++;
  }

  /* ---------- settings: account state (devices and squad cards) ---------- */
  function setLoadAccount() {
    const gen = ++setState.acctGen;
    account.read(account.keyOf(state.doc), true).then(({ ans }) => {
      if (gen !== setState.acctGen) return;
      const squads = setFind('[data-set="squads"]'), devices = setFind('[data-set="devices"]');
      if (!account.good(ans)) {
        if (devices) setHtml(devices, html``);
        if (squads) setHtml(squads, html`<div class="soft set-wait">couldn’t load your squads — ${setErr(ans, 'try again later')}</div>`);
        return;
      }
      if (devices) setHtml(devices, setDeviceCard(ans));
      if (squads) setHtml(squads, setSquadCards(leagueOf(state.doc), ans));
    });
  }

  // After a rename: ask again and redraw only the squad cards, so other half-typed
  // device names stay as they are.
  function setReloadSquads() {
    const gen = ++setState.acctGen;
    account.read(account.keyOf(state.doc), true).then(({ ans }) => {
      if (gen !== setState.acctGen || !account.good(ans)) return;
      const squads = setFind('[data-set="squads"]');
      if (squads) setHtml(squads, setSquadCards(leagueOf(state.doc), ans));
    });
  }

  /* ---------- settings: actions ---------- */
  function setFlipBack(box, msg) {
    box.checked = !box.checked;
    toast(msg, true);
  }

  function setMenubarMode(btn) {
    const mode = btn.dataset.menubar;
    post('/league/menubar', { limits: mode }).then(ans => {
      if (!setOk(ans)) { toast(setErr(ans, 'Could not save — try again'), true); return; }
      toast(mode === 'off' ? 'Menu bar shows the mascot 🐣' : 'Menu bar shows your limits 🔋');
      load(true);
    }, () => toast('Could not save — try again', true));
  }

  function setMenubarIcon(box) {
    post('/league/menubar', { icon: box.checked }).then(ans => {
      if (!setOk(ans)) setFlipBack(box, setErr(ans, 'Could not save — try again'));
    }, () => setFlipBack(box, 'Could not save — try again'));
  }

  function setSavePings(always) {
    const on = setFind('[data-field="pings-on"]'), s = setFind('[data-field="ping-start"]'), e = setFind('[data-field="ping-end"]');
    const body = always ? { enabled: true, start: '', end: '' }
      : { enabled: !!(on && on.checked), start: s ? s.value : '', end: e ? e.value : '' };
    post('/league/notify', body).then(() => load(true), () => load(true));
  }

  function setShare(box) {
    const key = box.dataset.share, on = box.checked;
    post('/league/insights', { [key]: on }).then(ans => {
      if (!setOk(ans)) { setFlipBack(box, setErr(ans, 'Could not save — try again')); return; }
      // the document's league keeps what the board shows now (a document without one keeps nothing)
      if (ans.insights_share && typeof ans.insights_share === 'object') leagueOf(state.doc).insights_share = ans.insights_share;
      toast(on ? 'Sharing ' + key + ' on the board ✨' : 'Stopped sharing ' + key);
    }, () => setFlipBack(box, 'Could not save — try again'));
  }

  function setTeamShare(box) {
    const team = box.dataset.team, key = box.dataset.teamShare, on = box.checked;
    post('/league/insights-team', { team_id: team, [key]: on }).then(ans => {
      if (!setOk(ans)) { setFlipBack(box, setErr(ans, 'Could not save — try again')); return; }
      if (ans.insights_teams && typeof ans.insights_teams === 'object') leagueOf(state.doc).insights_teams = ans.insights_teams;
      toast(on ? 'Sharing with this squad ✨' : 'Stopped sharing');
    }, () => setFlipBack(box, 'Could not save — try again'));
  }

  function setTeamHide(box) {
    const team = box.dataset.team, card = box.closest('.set-squad');
    const excl = card ? Array.from(card.querySelectorAll('input[data-team-hide]'))
      .filter(b => b.checked).map(b => b.dataset.teamHide) : [];
    post('/league/team-excl', { team_id: team, excl }).then(ans => {
      if (!setOk(ans)) { setFlipBack(box, setErr(ans, 'Could not save')); return; }
      const acct = account.cached(account.keyOf(state.doc));
      if (acct) acct.team_excl = Object.assign({}, setObj(acct.team_excl), { [team]: excl });
      toast(box.checked ? 'Hidden from that squad 🙈' : 'Counting there again ✨');
    }, () => setFlipBack(box, 'Could not save'));
  }

  function setRename(btn) {
    const dev = btn.dataset.device, row = btn.closest('.set-device');
    const field = row ? row.querySelector('input[data-device-name]') : null;
    const name = field ? field.value.trim() : '';
    btn.disabled = true;
    const done = () => { btn.disabled = false; };
    post('/league/device-name', { device: dev, name }).then(ans => {
      done();
      if (!setOk(ans)) { toast(setErr(ans, 'Could not rename'), true); return; }
      toast('Renamed 💻');
      setReloadSquads();
    }, () => { done(); toast('Could not rename', true); });
  }

  // The backfill button as it is on screen now (the view may have been redrawn).
  function setBackfillButton(label, busy) {
    setState.backfill = busy ? { label } : null;
    const btn = setFind('[data-act="backfill"]');
    if (btn) { btn.textContent = label; btn.disabled = !!busy; }
  }
  function setBackfillEnd() {
    clearTimeout(setState.backfillTimer);
    setBackfillButton(SET_LABELS.backfill, false);
  }

  function setBackfill() {
    if (setState.backfill) return;
    setBackfillButton('🧮 starting…', true);
    post('/league/backfill', {}).then(ans => {
      if (!setOk(ans)) { setBackfillEnd(); toast(setErr(ans, 'Could not start backfill'), true); return; }
      setBackfillPoll();
    }, () => { setBackfillEnd(); toast('Could not start backfill', true); });
  }

  function setBackfillPoll() {
    const again = () => { setState.backfillTimer = setTimeout(setBackfillPoll, SET_BACKFILL_EVERY); };
    post('/league/backfill-status', {}).then(ans => {
      if (!ans || typeof ans !== 'object' || ans.ok === false) {
        setBackfillEnd();
        toast(setErr(ans, 'Backfill status unavailable'), true);
        return;
      }
      const n = v => (isNum(v) ? v : 0);
      if (ans.state === 'running') {
        setBackfillButton('🧮 sending ' + n(ans.done) + '/' + (isNum(ans.total) ? ans.total : '?') + '…', true);
        again();
      } else if (ans.state === 'starting') {
        setBackfillButton('🧮 reading history…', true);
        again();
      } else if (ans.state === 'done') {
        setBackfillEnd();
        const ok = n(ans.ok), failed = n(ans.failed);
        toast(failed ? 'Backfilled ' + ok + '/' + n(ans.total) + ' days · ' + failed + " couldn't send"
                     : '✓ backfilled ' + ok + ' days!');
        insightsView.dropCaches();
        load(true);
      } else if (ans.state === 'error') {
        setBackfillEnd();
        toast(setErr(ans, 'Backfill failed'), true);
      } else {
        again();
      }
    }, () => { setBackfillEnd(); toast('Backfill status unavailable', true); });
  }

  function setReseed(btn) {
    if (!confirm('Re-sync your before-zib history?\n\nThe imported pre-zib figure disappears from every board for a few ' +
      'minutes, then comes back freshly computed from Claude Code’s own stats.')) return;
    btn.disabled = true;
    btn.textContent = '🕰 re-syncing…';
    const restore = () => {
      const b = setFind('[data-act="reseed"]') || btn;
      b.disabled = false;
      b.textContent = SET_LABELS.reseed;
    };
    post('/league/reset-seed', {}).then(ans => {
      restore();
      if (!setOk(ans)) { toast(setErr(ans, 'Could not re-sync — try again'), true); return; }
      insightsView.dropCaches();
      toast(ans.dropped ? 'Old before-zib figure wiped — the fresh one lands with the next report cycle (~5 min) ✨'
                        : 'Nothing to wipe — a fresh seed lands next cycle ✨');
    }, () => { restore(); toast('Could not re-sync — try again', true); });
  }

  function setName(btn) {
    const field = setFind('[data-field="name"]');
    const name = field ? field.value.trim() : '';
    if (!name) { toast('Type a name first', true); return; }
    if (!confirm('Set your leaderboard name to "' + name + '"?\nThis is a one-time change, you cannot change it again.')) return;
    btn.disabled = true;
    const fail = msg => { btn.disabled = false; toast(msg, true); };
    post('/league/set-name', { name }).then(ans => {
      if (!setOk(ans)) { fail(setErr(ans, 'Could not set name')); return; }
      toast('Name set to ' + (ans.name == null ? name : String(ans.name)) + ' ✨');
      setTimeout(() => load(true), 600);
    }, () => fail('Could not set name'));
  }

  // Log out and delete share one shape: busy label until the answer, then a reload.
  function setSessionAction(btn, path, busy, idle, okMsg, failMsg) {
    btn.disabled = true;
    btn.textContent = busy;
    const fail = msg => { btn.disabled = false; btn.textContent = idle; toast(msg, true); };
    post(path, {}).then(ans => {
      if (!setOk(ans)) { fail(setErr(ans, failMsg)); return; }
      toast(okMsg);
      setTimeout(() => load(true), 600);
    }, () => fail(failMsg));
  }

  function setLogout(btn) {
    if (!confirm('Log out of zib on this device?\n\nYour stats stay on the leaderboard — log back in anytime with GitHub.')) return;
    setSessionAction(btn, '/league/logout', 'logging out…', SET_LABELS.logout, 'Logged out 👋', 'Could not log out');
  }

  function setDelete(btn) {
    if (!confirm('Delete your account?\n\nThis removes you from every squad and permanently wipes all your stats from ' +
      'the leaderboard. It cannot be undone.')) return;
    const typed = prompt('Type DELETE to confirm:');
    if (typed !== 'DELETE') { toast('Account not deleted', true); return; }
    setSessionAction(btn, '/league/delete-account', 'deleting…', SET_LABELS.remove, 'Account deleted 👋', 'Could not delete account');
  }

  function onSettingsClick(e) {
    const card = e.target.closest('.theme-card');
    if (card) {
      chooseTheme(card.dataset.themeKey);
      render(state.doc);
      if (state.doc) { todayView.render(state.doc); insightsView.render(state.doc); }
      return;
    }
    const mode = e.target.closest('button[data-menubar]');
    if (mode) { setMenubarMode(mode); return; }
    const btn = e.target.closest('button[data-act]');
    if (!btn || btn.disabled) return;
    const act = btn.dataset.act;
    if (act === 'pings-save') setSavePings(false);
    else if (act === 'pings-always') setSavePings(true);
    else if (act === 'rename') setRename(btn);
    else if (act === 'backfill') setBackfill();
    else if (act === 'reseed') setReseed(btn);
    else if (act === 'set-name') setName(btn);
    else if (act === 'logout') setLogout(btn);
    else if (act === 'delete') setDelete(btn);
  }

  function onSettingsChange(e) {
    const box = e.target;
    if (!box || box.type !== 'checkbox') return;
    if (box.dataset.ghost) {
      store.set('g_' + box.dataset.ghost, box.checked ? '1' : '0');
      if (state.doc) todayView.render(state.doc);
    } else if (box.dataset.menubarIcon) setMenubarIcon(box);
    else if (box.dataset.share) setShare(box);
    else if (box.dataset.teamShare) setTeamShare(box);
    else if (box.dataset.teamHide) setTeamHide(box);
  }

  function onSettingsToggle(e) {
    const sec = e.target.closest && e.target.closest('details[data-section]');
    if (sec && sec === e.target) openSections[sec.dataset.section] = sec.open;
    else if (e.target.classList && e.target.classList.contains('score-explainer')) openSections.explainer = e.target.open;
  }

  /* ---------- score explainer ---------- */
  // How the personal score works; the squad board has its own (squad.js).
  const SX_INTRO = raw('<p>Here you only ever race <b>past you</b>. zib lines up your <b>pace right now</b> against the ' +
    'same time-of-day in your earlier days, so a short day isn\'t punished. The dotted shapes are <b>record-you</b>, ' +
    '<b>usual-you</b>, <b>yesterday-you</b> and <b>week-you</b>; beat their pace and you\'re winning that lane.</p>');
  const SX_ROWS = ['changes', 'output', 'input', 'tools', 'files', 'messages', 'efficiency', 'leverage']
    .map(key => [key, METRIC_WORDS[key]]);

  function scoreExplainer() {
    return joinHtml(
      html`<details class="score-explainer" data-explainer="personal"><summary>🧮 how is the score worked out?</summary>`,
      html`<div class="sx-body">${SX_INTRO}<p class="sx-means"><b>what each metric means:</b></p>`,
      SX_ROWS.map(([key, text]) => html`<div class="sx-row"><span class="sx-key">${key}</span><span>${text}</span></div>`),
      html`</div></details>`);
  }

  // The view listens on its area once; every redraw keeps the listeners.
  function wire(area) {
    area.addEventListener('click', onSettingsClick);
    area.addEventListener('change', onSettingsChange);
    area.addEventListener('toggle', onSettingsToggle, true);
  }

  return { render, wire };
})();
