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
// The page's policy refuses style attributes in markup, so the few sizes,
// colours and positions known only at run time travel as data-style-<property>
// attributes and are set through the style object once the markup is in.
const STYLE_DATA = ['background', 'width', 'height', 'transform'];
function applyStyleData(root) {
  for (const prop of STYLE_DATA) {
    const name = 'data-style-' + prop;
    root.querySelectorAll('[' + name + ']').forEach(el => {
      el.style[prop] = el.getAttribute(name);
      el.removeAttribute(name);
    });
  }
}
function setHtml(el, markup) { el.innerHTML = checkedMarkup(markup); applyStyleData(el); }
function addHtml(el, markup) { el.insertAdjacentHTML('beforeend', checkedMarkup(markup)); applyStyleData(el); }
