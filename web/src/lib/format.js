/* ---------- shared formatting helpers ---------- */
const TOKEN_KEYS = new Set(['output_tokens', 'input_tokens', 'total_tokens', 'cache_tokens', 'codex_tokens']);

function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
function grouped(v) { return Math.round(v).toLocaleString(); }

// One of `list`, the same one for the same seed.
function pick(list, seed) {
  const n = Math.abs(Math.trunc(Number(seed) || 0));
  return list[n % list.length];
}

function fmtMetric(key, v) {
  if (v == null || (typeof v === 'number' && !Number.isFinite(v))) return '-';
  v = Number(v);
  if (!Number.isFinite(v)) return '-';
  if (key === 'leverage_ratio') return v.toFixed(1) + '×';
  if (key === 'efficiency') {
    if (v >= 1e6) return (v / 1e6).toFixed(1) + 'M/h';
    if (v >= 1e3) return Math.round(v / 1e3) + 'k/h';
    return Math.round(v) + '/h';
  }
  if (key === 'session_length_secs') {
    const s = Math.round(v), h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60);
    return h ? h + 'h ' + m + 'm' : m + 'm';
  }
  if (TOKEN_KEYS.has(key)) {
    if (v >= 1e9) return (v / 1e9).toFixed(2) + 'B';
    if (v >= 1e6) return (v / 1e6).toFixed(1) + 'M';
    if (v >= 1e3) return Math.round(v / 1e3) + 'k';
  }
  return grouped(v);
}

function shortCount(v) {
  const n = isNum(v) ? v : 0;
  if (n >= 1e6) return (n / 1e6).toFixed(1) + 'M';
  if (n >= 1e3) return Math.round(n / 1e3) + 'K';
  return String(n);
}

function compactDollars(v) {
  const n = isNum(v) ? v : 0;
  if (n >= 1e4) return '$' + Math.round(n / 1e3) + 'k';
  if (n >= 1e3) return '$' + (n / 1e3).toFixed(1) + 'k';
  return '$' + Math.round(n);
}

function hourLabel(h) {
  const x = ((Math.trunc(h) % 24) + 24) % 24;
  const twelve = x % 12 === 0 ? 12 : x % 12;
  return twelve + (x < 12 ? 'a' : 'p');
}

// What each counter means, in the words both score explainers use.
const METRIC_WORDS = {
  changes: 'file edits & writes Claude Code made in your sessions',
  output: 'tokens Claude Code wrote (its replies + the code it produced)',
  input: 'uncached model input processed, including instructions, code context and orchestration overhead',
  tools: 'every tool Claude Code ran (edits, reads, searches, commands)',
  files: 'distinct files touched across your sessions',
  messages: 'turns you sent in the conversation',
  efficiency: 'output tokens per active hour - the same output in less time scores higher, so a long idle session never pads it',
  leverage: 'AI output ÷ estimated human instruction tokens - orchestration context does not count against you',
};
