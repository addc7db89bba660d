/* ---------- shared pieces of the page: the toast, side-scrolling tables ---------- */
let toastTimer = 0;
function toast(message, isError) {
  const old = document.querySelector('.toast');
  if (old) old.remove();
  clearTimeout(toastTimer);
  const el = document.createElement('div');
  el.className = isError ? 'toast error' : 'toast';
  el.setAttribute('role', 'status');
  el.textContent = message == null ? '' : String(message);
  document.body.appendChild(el);
  toastTimer = setTimeout(() => el.remove(), 3600);
}

/* Side-scrolling tables: fades and arrows on the edges beyond which more lies. */
function scrollTable(table) {
  return joinHtml(
    html`<div class="hscroll"><div class="fade left"></div><div class="fade right"></div>`,
    html`<button class="arrow left" aria-label="scroll left">‹</button>`,
    html`<button class="arrow right" aria-label="scroll right">›</button>`,
    html`<div class="hscroll-box">${table}</div></div>`);
}
function refreshScroller(wrap) {
  const box = wrap.querySelector('.hscroll-box');
  if (!box) return;
  wrap.classList.toggle('more-left', box.scrollLeft > 4);
  wrap.classList.toggle('more-right', box.scrollLeft + box.clientWidth < box.scrollWidth - 1);
}
function wireScrollers(root) {
  root.querySelectorAll('.hscroll').forEach(wrap => {
    if (wrap.dataset.wired) return;
    wrap.dataset.wired = '1';
    const box = wrap.querySelector('.hscroll-box');
    box.addEventListener('scroll', () => refreshScroller(wrap), { passive: true });
    wrap.querySelectorAll('.arrow').forEach(btn => btn.addEventListener('click', () => {
      const dir = btn.classList.contains('left') ? -1 : 1;
      box.scrollBy({ left: dir * box.clientWidth * 0.7, behavior: 'smooth' });
    }));
    refreshScroller(wrap);
  });
}
window.addEventListener('resize', () => document.querySelectorAll('.hscroll').forEach(refreshScroller));
