/* ---------- markup: the one way text becomes HTML ---------- */
// html`<b>${value}</b>` makes markup: every value put in is text and is escaped,
// unless it is markup already (made by html``, joinHtml() or raw()); arrays are
// joined, null and undefined put in nothing. joinHtml(a, b, …) is a + b + … of
// such pieces. raw() is for markup the page writes itself (fixed texts with tags
// in them, the SVG art it draws), never for what it reads. Markup reaches the
// document only through setHtml() and addHtml().
const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

class Markup {
  constructor(text) { this.text = text; }
}

function markupOf(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(markupOf).join('');
  return value == null ? '' : String(value).replace(/[&<>"']/g, c => HTML_ESCAPES[c]);
}

function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += markupOf(values[i]) + strings[i + 1];
  return new Markup(out);
}

function joinHtml(...parts) { return new Markup(markupOf(parts)); }

function raw(text) { return new Markup(String(text)); }

function checkedMarkup(markup) {
  if (!(markup instanceof Markup)) throw new TypeError('markup must come from html`` or raw()');
  return markup.text;
}
function setHtml(el, markup) { el.innerHTML = checkedMarkup(markup); }
function addHtml(el, markup) { el.insertAdjacentHTML('beforeend', checkedMarkup(markup)); }
