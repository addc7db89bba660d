/* ---------- the today view: the mood, the cards, the race track ---------- */
// Drawn again from every /data document (the 30-second tick included).
const todayView = (function () {
  const FLAGS = {
    star:   { title: 'fastest lap', sub: 'personal-best pace right now', emoji: '⏱️' },
    happy:  { title: 'green flag', sub: 'track clear, you are flying', emoji: '🏁' },
    cheer:  { title: 'safety car', sub: 'close the gap, catch the pack', emoji: '🚗' },
    sad:    { title: 'red flag', sub: 'box box - regroup and reset', emoji: '🛑' },
    sleepy: { title: 'formation lap', sub: 'engine warming up...', emoji: '🏳️' },
  };
  const METRIC_TIPS = {
    leverage_ratio: 'AI output per estimated human instruction token',
    efficiency: 'AI output per active hour',
  };
  const GREETING = (function () {
    const h = new Date().getHours();
    return h < 5 ? 'still up?' : h < 12 ? 'morning!' : h < 18 ? 'hey there!' : 'evening!';
  })();
  // Where each car was last drawn, and whether you are closing on the leader.
  const race = { spots: {}, gap: null, trend: null };

  /* ---------- today view: the mood ---------- */
  const SLUMP_LINES = [
    'three quiet days in a row. zib opened the file, highlighted your name, and sighed.',
    '*slides clipboard across desk* current status: unacceptable. recovery arc starts now.',
    'per our last three check-ins, output has been... noted. one shipped change closes this ticket.',
    'this is not a write-up. yet. zib has booked a 1:1 with your editor for right now.',
  ];
  const SAD_LINES = [
    n => 'usual-you is lapping you by ' + n + '%. respectfully, this is not unserious hours.',
    n => n + '% off your normal pace. close the extra tabs and produce evidence.',
    () => 'zib reviewed the numbers: failing hard vs typical-you. one focused change, now.',
    n => 'you are behind your own baseline by ' + n + '%. stop negotiating with the task.',
    n => n + '% under your own average. zib has muted the group chat on your behalf. ship.',
  ];
  const SAD_HEADLINES = ['ZIB has entered the chat 📋', 'You are behind behind 📉', 'Lock tf in 🔒'];
  const STAR_HEADLINES = ['You’re beating every past you! 🌟', 'Clean sweep - #1 against yourself! 🏆', 'Unstoppable today! ✨'];
  const HAPPY_HEADLINES = ['You’re ahead of most of you 💪', 'Solid lead today!', 'Past-you is impressed 😄'];
  const CHEER_HEADLINES = ['Past-you is beating you 📋', 'Catch-up time. Move.', 'Lock in window is open 🔒'];
  const NO_DATA = { mood: 'sleepy', headline: 'Ready when you are ☀️',
    line: 'No code yet today - open Claude Code or Codex and I’ll start cheering.' };

  function ghostList(doc) {
    const g = doc && doc.ghosts && typeof doc.ghosts === 'object' ? doc.ghosts : {};
    return Object.keys(g).map(name => ({ name, g: g[name] || {} }));
  }
  function ghostMeta(name) {
    return GHOSTS.find(x => x.name === name) ||
      { name, label: String(name).toLowerCase(), color: '--peri', sentence: String(name).toLowerCase() + '-you' };
  }

  // Records today's beaten count and counts the latest run of recorded days with none.
  function slumpStreak(doc, beaten) {
    const today = typeof doc.today_date === 'string' && doc.today_date
      ? doc.today_date : new Date().toISOString().slice(0, 10);
    let days;
    try {
      const stored = window.localStorage.getItem('zib_days');
      try { days = JSON.parse(stored || '{}'); } catch (e) { days = {}; }  // a garbled map starts afresh
      if (!days || typeof days !== 'object' || Array.isArray(days)) days = {};
      days[today] = beaten;
      const kept = {};
      Object.keys(days).sort().slice(-14).forEach(d => { kept[d] = days[d]; });
      window.localStorage.setItem('zib_days', JSON.stringify(kept));
      days = kept;
    } catch (e) { return 0; }
    let streak = 0;
    for (const d of Object.keys(days).sort().reverse()) {
      if (Number(days[d]) !== 0) break;
      streak++;
    }
    return streak;
  }

  function computeMood(doc) {
    const base = { hi: GREETING };
    if (!doc || !doc.has_data) return Object.assign(base, NO_DATA);
    const seed = Math.round((Number(doc.now_secs) || 0) / 600);
    const ghosts = ghostList(doc);
    const T = ghosts.length || 1;
    const B = ghosts.filter(x => x.g.beat === true).length;
    const C = Math.round(Number(doc.today && doc.today.changes) || 0);
    const streak = slumpStreak(doc, B);
    if (B === 0 && streak >= 3) {
      return Object.assign(base, { mood: 'sleepy', headline: '…we should talk 📋', line: pick(SLUMP_LINES, seed) });
    }
    const typical = doc.ghosts && doc.ghosts.TYPICAL;
    if (typical && typical.pct) {
      const vals = ['changes', 'output_tokens', 'tool_calls'].map(k => typical.pct[k]).filter(isNum);
      const avg = vals.length ? vals.reduce((a, b) => a + b, 0) / vals.length : 0;
      if (avg <= -50) {
        const n = Math.abs(Math.round(avg));
        return Object.assign(base, { mood: 'sad', headline: pick(SAD_HEADLINES, seed), line: pick(SAD_LINES, seed)(n) });
      }
    }
    let nudge = null;
    ghosts.forEach(x => {
      const p = x.g.pct && x.g.pct.changes;
      if (isNum(p) && p < 0 && (!nudge || p < nudge.p)) nudge = { name: x.name, p };
    });
    if (B >= T) {
      const lines = ['Ahead of all ' + T + ' of your past selves. Iconic.',
        'Look at you go, ' + C + ' changes and counting!', 'This is a personal-best kind of day.'];
      return Object.assign(base, { mood: 'star', headline: pick(STAR_HEADLINES, seed), line: pick(lines, seed) });
    }
    if (2 * B >= T) {
      const tail = nudge ? ' - ' + ghostMeta(nudge.name).sentence + ' is the one to catch.' : '.';
      return Object.assign(base, { mood: 'happy', headline: pick(HAPPY_HEADLINES, seed),
        line: 'Beating ' + B + ' of ' + T + ' past selves' + tail });
    }
    const lead = nudge ? ghostMeta(nudge.name).sentence + ' is ' + Math.abs(Math.round(nudge.p)) + '% ahead right now. ' : '';
    return Object.assign(base, { mood: 'cheer', headline: pick(CHEER_HEADLINES, seed),
      line: lead + 'No panic, no cope. Ship the next thing.' });
  }

  /* ---------- today view: the cards ---------- */
  function metricsOf(doc) {
    return Array.isArray(doc.metrics) ? doc.metrics.filter(m => m && typeof m.key === 'string') : [];
  }
  function metricLabel(m) {
    const tip = METRIC_TIPS[m.key];
    return tip ? html` title="${tip}"` : '';
  }

  function heroCard(theme, mood) {
    return joinHtml(html`<div class="card hero">`, art.drawMascot(theme, mood.mood),
      html`<div class="bubble"><div class="hi">${mood.hi}</div><div class="headline">${mood.headline}</div>`,
      html`<div class="line">${mood.line}</div></div></div>`);
  }

  function flagBanner(mood) {
    const key = FLAGS[mood] ? mood : 'happy', f = FLAGS[key];
    return joinHtml(html`<div class="flag-banner flag-${key}"><div><div class="flag-title">${f.title}</div>`,
      html`<div class="flag-sub">${f.sub}</div></div><div class="flag-emoji">${f.emoji}</div></div>`);
  }

  function workCard(w) {
    if (!w || !(Number(w.total) > 0)) return '';
    return joinHtml(html`<div class="card work-card"><div class="work-total">≈ ${shortCount(w.total)} tokens of work today</div>`,
      html`<div class="work-split">${shortCount(w.output)} output · ${shortCount(w.input)} input · `,
      html`${shortCount(w.cache_created)} cache created<br>workflow &amp; subagent runs included · cache reads left out</div></div>`);
  }

  function usualRatio(doc, key) {
    const today = Number(doc.today && doc.today[key]);
    const pace = name => { const g = doc.ghosts && doc.ghosts[name]; return Number(g && g.pace && g.pace[key]); };
    const typical = pace('TYPICAL'), record = pace('RECORD');
    if (typical > 0) return today / typical;
    if (record > 0) return today / record;
    return 0;
  }
  function multipleText(r) {
    if (r >= 10) return String(Math.round(r));
    if (r < 0.1) return '<0.1';
    return String(Math.round(r * 10) / 10);
  }
  function iconRow(theme, index, r) {
    if (!(isNum(r) && r > 0)) return html`<span class="no-usual">no usual yet</span>`;
    const icons = n => Array(n).fill(art.meterIcon(theme, index, 1));
    if (r > 4) return html`${icons(4)}<span class="plus">+</span>`;
    // Drawn left to right: each partly filled icon takes the next clip id.
    const whole = Math.floor(r), frac = r - whole, full = icons(whole);
    const last = frac >= 0.1 ? art.meterIcon(theme, index, frac) : whole === 0 ? art.meterIcon(theme, index, 0.12) : '';
    return html`${full}${last}`;
  }
  function foodBoard(doc, theme) {
    const emoji = THEMES[theme].food;
    const cells = metricsOf(doc).map((m, i) => {
      const r = usualRatio(doc, m.key);
      const shown = isNum(r) && r > 0;
      const caption = !shown ? '' : html`<span class="food-caption ${r >= 1 ? 'up' : 'down'}" title="today’s pace vs usual-you at this time of day">${
        r >= 1 ? '▲ ' : '▼ '}${multipleText(r)}× usual</span>`;
      return joinHtml(
        html`<div class="food-cell" data-metric="${m.key}"><div class="food-label"${metricLabel(m)}>${m.label}</div>`,
        html`<div class="food-icons" title="today’s pace vs your usual">${iconRow(theme, i, r)}</div>`,
        html`<div class="food-foot"><span class="food-value">${fmtMetric(m.key, doc.today && doc.today[m.key])}</span>`,
        caption, html`</div></div>`);
    });
    return joinHtml(html`<div class="card"><div class="card-title">today vs your usual pace ${emoji}</div>`,
      html`<div class="legend">each ${emoji} fills up as today’s pace passes your usual · record + yesterday live in the race table below</div>`,
      html`<div class="food-board">${cells}</div></div>`);
  }

  function pctChip(p) {
    const v = isNum(p) ? p : 0;
    const n = Math.abs(Math.round(v));
    return v >= 0 ? html`<span class="chip up">▲ ${n}% 🔥</span>` : html`<span class="chip down">▼ ${n}% 🌱</span>`;
  }

  function telemetryCard(doc) {
    const typical = doc.ghosts && doc.ghosts.TYPICAL, yesterday = doc.ghosts && doc.ghosts.YESTERDAY;
    const chips = metricsOf(doc).map(m => joinHtml(
      html`<div class="tchip" data-metric="${m.key}"><div class="tlabel"${metricLabel(m)}>${m.label}</div>`,
      html`<div class="tvalue">${fmtMetric(m.key, doc.today && doc.today[m.key])}</div>`,
      typical ? html`<div class="trow">${pctChip(typical.pct && typical.pct[m.key])}<span class="soft">vs usual</span></div>` : '',
      yesterday ? html`<div class="trow">${pctChip(yesterday.pct && yesterday.pct[m.key])}<span class="soft">vs yesterday</span></div>` : '',
      html`</div>`));
    return html`<div class="card"><div class="card-title">telemetry · right now</div><div class="telemetry">${chips}</div></div>`;
  }

  function shownGhosts(doc) {
    return GHOSTS.filter(x => doc.ghosts && doc.ghosts[x.name] && ghostShown(x.name));
  }

  function lapTable(doc, theme) {
    const metrics = metricsOf(doc);
    const cells = values => metrics.map(m => html`<td>${fmtMetric(m.key, values && values[m.key])}</td>`);
    const you = html`<tr class="me" data-racer="YOU"><td>${theme === 'racing' ? '🏎️ YOU' : '🩷 you, now'}</td>${cells(doc.today)}</tr>`;
    const ghosts = shownGhosts(doc).map(x => {
      const g = doc.ghosts[x.name];
      const chip = g.beat === true
        ? html`<span class="beat" title="you’re beating this ghost’s pace">🏆</span>`
        : html`<span class="beat" title="this ghost is ahead of your pace — reel them in">💪</span>`;
      return html`<tr data-racer="${x.name}"><td>${x.label} ${chip}</td>${cells(g.pace)}</tr>`;
    });
    const head = html`<tr><th>racer</th>${metrics.map(m => html`<th${metricLabel(m)}>${m.label}</th>`)}</tr>`;
    const title = theme === 'racing' ? 'lap times · you vs your ghosts' : 'racing your past selves (time-adjusted)';
    return html`<div class="card"><div class="card-title">${title}</div>${
      scrollTable(html`<table class="t lap-table"><thead>${head}</thead><tbody>${you}${ghosts}</tbody></table>`)}</div>`;
  }

  /* ---------- today view: the race track ---------- */
  function progress(series) {
    if (!Array.isArray(series) || !series.length) return 0;
    const sum = series.reduce((a, v) => a + Math.min(1, Math.max(0, Number(v) || 0)), 0);
    return sum / series.length;
  }
  function paletteColor(prop) {
    return getComputedStyle(document.documentElement).getPropertyValue(prop).trim() || '#888';
  }

  function miniCar(color, solid) {
    const body = solid
      ? html`fill="${color}" stroke="#0C0C11" stroke-width="1.2"`
      : html`fill="${color}" fill-opacity=".18" stroke="${color}" stroke-width="1.2" stroke-dasharray="2.5 1.8"`;
    const helmet = solid ? html`fill="#F07B24" stroke="#0C0C11" stroke-width="1"`
      : html`fill="none" stroke="${color}" stroke-width="1.1" stroke-dasharray="2 1.5"`;
    const wheel = solid ? html`fill="#2A2E3C" stroke="#0C0C11" stroke-width="1"` : html`fill="${color}" fill-opacity=".5"`;
    const hub = solid ? html`<circle cx="11" cy="20" r="2" fill="#9AA3B5"/><circle cx="37" cy="20.5" r="1.7" fill="#9AA3B5"/>` : '';
    return joinHtml(html`<svg width="46" height="26" viewBox="0 0 46 26" aria-hidden="true">`,
      html`<path d="M3 17.5 L5 12 L15 11 L19 6.5 L28 6.5 L31 11 L41 12.5 L44.5 16 L43 19 L3 19.5 Z" ${body}/>`,
      html`<circle cx="24" cy="6.8" r="4.3" ${helmet}/>`,
      html`<circle cx="11" cy="20" r="5.2" ${wheel}/><circle cx="37" cy="20.5" r="4.2" ${wheel}/>${hub}</svg>`);
  }

  function raceModel(doc) {
    const v = doc.vantor && typeof doc.vantor === 'object' ? doc.vantor : {};
    const vg = v.ghosts && typeof v.ghosts === 'object' ? v.ghosts : {};
    const racers = [{ key: 'YOU', label: 'YOU', p: progress(v.today), color: paletteColor('--pink'), me: true }];
    GHOSTS.forEach(x => {
      if (Array.isArray(vg[x.name]) && ghostShown(x.name))
        racers.push({ key: x.name, label: x.label, p: progress(vg[x.name]), color: paletteColor(x.color), me: false });
    });
    const order = racers.slice().sort((a, b) => b.p - a.p);
    const leader = order[0], me = racers[0];
    const position = order.indexOf(me) + 1;
    const gap = leader.p > 0 ? (leader.p - me.p) / leader.p * 100 : 0;
    if (race.gap !== null && Math.abs(gap - race.gap) >= 0.05) race.trend = gap < race.gap ? 'closing' : 'losing';
    race.gap = gap;
    const leadSpot = 10 + 76 * Math.min(1, Math.max(0.05, leader.p));
    const spread = Math.min(40, leadSpot - 8);
    racers.forEach(r => {
      r.deficit = leader.p > 0 ? Math.max(0, (leader.p - r.p) / leader.p) : 0;
      r.spot = Math.round((leadSpot - Math.pow(r.deficit, 0.65) * spread) * 10) / 10;
      r.leader = r === leader;
    });
    return { racers, leader, position, trend: race.trend };
  }

  function raceFooter(model) {
    const P = model.position;
    if (model.racers.length === 1) return 'Solo lap · no ghosts to race yet. every session builds one 🏁';
    if (model.leader.me) return html`You're <b>leading the grid</b> · P${P} against every past you 🏆`;
    if (model.trend === 'closing')
      return html`P${P} · <b>you're closing on ${model.leader.label}-you</b> · keep your foot down 📈`;
    return html`P${P} · <b>${model.leader.label}-you</b> is out front. reel them in 🏁`;
  }

  function laneGap(r, trend) {
    if (r.leader) return html`<span class="lead">LEADER</span>`;
    const trail = r.me && trend === 'closing' ? html`<span class="closing"> ▲ closing</span>`
      : r.me && trend === 'losing' ? html`<span class="losing"> ▼</span>` : '';
    return html`-${Math.round(r.deficit * 100)}%${trail}`;
  }

  function raceTrack(doc) {
    const model = raceModel(doc);
    const lanes = model.racers.map(r => {
      const from = race.spots[r.key] != null ? race.spots[r.key] : r.spot;
      const speed = r.me && model.trend === 'closing' ? html`<div class="speed-lines"></div>` : '';
      return joinHtml(
        html`<div class="lane${r.me ? ' me' : ''}" data-racer="${r.key}">`,
        html`<div class="lane-label"><div class="lane-name">${r.label}</div><div class="lane-gap">${laneGap(r, model.trend)}</div></div>`,
        html`<div class="strip"><div class="finish"></div>`,
        html`<div class="car-pos" data-to="${r.spot}" data-style-transform="${'translateX(' + from + '%)'}">`,
        html`<div class="car">${speed}${miniCar(r.color, r.me)}</div></div></div></div>`);
    });
    model.racers.forEach(r => { race.spots[r.key] = r.spot; });
    return joinHtml(
      html`<div class="card race-card"><div class="race-track"><div class="race-head"><span class="race-title">the grid · you vs your ghosts</span>`,
      html`<span class="race-live">lap in progress</span></div>${lanes}`,
      html`<div class="race-footer">${raceFooter(model)}</div></div></div>`);
  }

  // Once the new lanes are laid out, each car glides from its last spot to its new one.
  function glideCars(root) {
    const cars = root.querySelectorAll('.car-pos[data-to]');
    if (!cars.length) return;
    requestAnimationFrame(() => requestAnimationFrame(() => cars.forEach(c => {
      c.style.transform = 'translateX(' + c.dataset.to + '%)';
    })));
  }

  /* ---------- today view ---------- */
  function render(doc) {
    const theme = currentTheme();
    const area = document.getElementById('content');
    const mood = computeMood(doc);
    if (!doc || !doc.has_data) {
      setHtml(area, joinHtml(heroCard(theme, mood), html`<div class="card"><div class="empty"><b>No activity found yet.</b><br>`,
        html`Use Claude Code or Codex for a bit, then come back and refresh. zib reads their saved local history automatically.</div></div>`));
    } else {
      setHtml(area, joinHtml(theme === 'racing' ? flagBanner(mood.mood) : '', heroCard(theme, mood), workCard(doc.work_tokens),
        theme === 'racing' ? joinHtml(raceTrack(doc), telemetryCard(doc)) : foodBoard(doc, theme), lapTable(doc, theme)));
    }
    wireScrollers(area);
    glideCars(area);
  }

  return { render };
})();
