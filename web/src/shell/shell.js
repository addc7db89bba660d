/* ---------- the shell: themes, views, the page state and the data loop ---------- */
const THEME_KEYS = ['sushi', 'egg', 'pizza', 'eagle', 'racing', 'jungle'];
const GENTLE = 'a gentle race against yourself · zib ';
const THEMES = {
  sushi:  { brand: 'zib', sub: 'your coding buddy', footer: GENTLE + 'cheers either way 🍣',
            nav: ['today', 'squad', 'insights', 'settings'], food: '🍣' },
  egg:    { brand: 'zib', sub: 'your coding buddy', footer: GENTLE + 'cheers either way 💛',
            nav: ['today', 'squad', 'insights', 'settings'], food: '🐤' },
  pizza:  { brand: 'zib', sub: 'your coding buddy', footer: GENTLE + 'cheers either way 🍕',
            nav: ['today', 'squad', 'insights', 'settings'], food: '🍕' },
  eagle:  { brand: 'ZIB', sub: 'freedom mode', footer: 'liberty, velocity, and one extremely serious eagle 🦅',
            nav: ['today', 'union', 'intel', 'arsenal'], food: '🏆' },
  racing: { brand: 'ZIB', sub: 'race engineer', footer: 'lights out - you vs your ghost 🏁',
            nav: ['lap', 'grid', 'telemetry', 'garage'], food: null },
  jungle: { brand: 'zib', sub: 'into the wild', footer: GENTLE + 'runs wild with you 🌴',
            nav: ['today', 'squad', 'insights', 'settings'], food: '🌴' },
};
const VIEWS = [
  { key: 'vantor', area: 'content' },
  { key: 'league', area: 'league-view' },
  { key: 'insights', area: 'insights-view' },
  { key: 'settings', area: 'settings-view' },
];
const GHOSTS = [
  { name: 'RECORD', label: 'record', color: '--mint', sentence: 'record-you' },
  { name: 'TYPICAL', label: 'typical', color: '--peri', sentence: 'usual-you' },
  { name: 'YESTERDAY', label: 'yesterday', color: '--butter', sentence: 'yesterday-you' },
  { name: '7D_AVG', label: '7-day', color: '--coral', sentence: 'week-you' },
];

/* ---------- page state ---------- */
const state = {
  view: 'vantor',
  doc: null,
  token: new URLSearchParams(location.search).get('k') || '',
};

/* ---------- guarded storage: a browser that refuses it gets the defaults ---------- */
const store = {
  get(key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } },
  set(key, value) { try { window.localStorage.setItem(key, value); return true; } catch (e) { return false; } },
};

/* ---------- local control actions ---------- */
function post(path, body) {
  const headers = { 'Content-Type': 'application/json' };
  if (state.token) headers['X-Zib-Token'] = state.token;
  return fetch(path, {
    method: 'POST', headers, credentials: 'same-origin', body: JSON.stringify(body || {}),
  }).then(r => r.json());
}

/* ---------- themes ---------- */
function currentTheme() {
  const t = store.get('zibTheme');
  return THEME_KEYS.includes(t) ? t : 'sushi';
}
function applyTheme() {
  const key = currentTheme(), t = THEMES[key];
  document.documentElement.setAttribute('data-theme', key);
  setHtml(document.getElementById('brand'),
    html`<span class="dot"></span><span class="brand-word">${t.brand}</span><span class="brand-sub">${t.sub}</span>`);
  document.querySelectorAll('#nav .nav-pill').forEach(p => {
    const i = VIEWS.findIndex(v => v.key === p.dataset.view);
    if (i >= 0) p.textContent = t.nav[i];
  });
  document.getElementById('footer').textContent = t.footer;
}
function chooseTheme(key) {
  store.set('zibTheme', key);
  post('/theme', { theme: key }).catch(() => {});
  applyTheme();
}
function ghostShown(name) { return store.get('g_' + name) !== '0'; }

/* ---------- the data loop ---------- */
// The today view redraws with every document; the other views when they are
// entered and after manual loads, so that a half-typed field survives the tick.
function load(manual) {
  return fetch('/data', { cache: 'no-store' }).then(r => r.json()).then(doc => {
    state.doc = doc;
    document.getElementById('status-time').textContent =
      doc && doc.computed_at ? String(doc.computed_at) : '--:--:--';
    if (state.view === 'vantor') { todayView.render(doc); return; }
    if (manual) renderView(state.view);
  }).catch(err => {
    if (state.view === 'vantor') {
      setHtml(document.getElementById('content'),
        html`<div class="card"><div class="empty">couldn't load: ${err && err.message}</div></div>`);
    } else if (manual) {
      toast("couldn't reach zib's local server 😕", true);
    }
  });
}

// Draws one of the views that are not today's from the last document.
function renderView(key) {
  if (key === 'settings') settingsView.render(state.doc);
  else if (key === 'league') squadView.render(state.doc);
  else if (key === 'insights') insightsView.render(state.doc);
}

function showView(key) {
  state.view = key;
  document.querySelectorAll('#nav .nav-pill').forEach(p => p.classList.toggle('active', p.dataset.view === key));
  VIEWS.forEach(v => { document.getElementById(v.area).hidden = v.key !== key; });
  if (key !== 'vantor') renderView(key);
}
