/* ---------- the league part of /data, and the account state ---------- */
// doc.league as an object; a fresh {} when the document has none, or one that is
// not an object. Every view reads the league through this.
function leagueOf(doc) {
  const lg = doc && doc.league;
  return lg && typeof lg === 'object' && !Array.isArray(lg) ? lg : {};
}

// The signed-in account's state from the league (/league/account-state: its
// devices, the before-zib history, Codex, what each squad is kept from seeing),
// read and kept here for the settings and the insights views. An answer stays
// five minutes; a read of an account joins the one under way unless asked to
// start afresh. drop() forgets the answer, and a read under way then stores
// nothing and resolves as no longer current.
const account = (function () {
  const TTL_MS = 300000;
  let kept = { at: 0, key: '', data: null };
  let pending = null;  // { key, promise } of the newest read
  let gen = 0;         // bumped by drop()

  function good(ans) { return !!(ans && typeof ans === 'object' && ans.ok === true); }

  // The account a document is signed in as: its league server and login.
  function keyOf(doc) {
    const lg = leagueOf(doc), id = lg.identity;
    return (lg.server_url != null ? String(lg.server_url) : '') + '|' +
      (id && id.login != null ? String(id.login) : '');
  }

  function cached(key) {
    return kept.data && kept.key === key && Date.now() - kept.at < TTL_MS ? kept.data : null;
  }
  function reading(key) { return !!pending && pending.key === key; }

  // Resolves to { ans, current }: the answer (null when the request failed) and
  // whether the store was not dropped meanwhile.
  function read(key, afresh) {
    if (!afresh && reading(key)) return pending.promise;
    const g = gen;
    const settle = ans => {
      if (pending && pending.promise === promise) pending = null;
      const current = g === gen;
      if (current && good(ans)) kept = { at: Date.now(), key, data: ans };
      return { ans, current };
    };
    const promise = post('/league/account-state', {}).then(settle, () => settle(null));
    pending = { key, promise };
    return promise;
  }

  function drop() {
    gen++;
    kept = { at: 0, key: '', data: null };
    pending = null;
  }

  return { good, keyOf, cached, reading, read, drop };
})();
