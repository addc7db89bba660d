/* ---------- start-up ---------- */
settingsView.wire(document.getElementById('settings-view'));
document.querySelectorAll('#nav .nav-pill').forEach(p => p.addEventListener('click', () => showView(p.dataset.view)));
document.getElementById('refresh').addEventListener('click', () => load(true));
art.wirePets(document);
applyTheme();
load(true);
setInterval(() => load(false), 30000);
