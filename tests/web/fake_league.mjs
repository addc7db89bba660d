// A stand-in league for the browser tests: HTTPS on 127.0.0.1 with a
// self-signed certificate made by openssl at start, on an ephemeral port.
// It answers GET /api/leaderboard with whatever the test scripted (any origin
// may read it) and records the query of every request it gets.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

let server = null;
let base = '';
let script = () => ({ status: 200, body: { today: [], week: [], alltime: [], metrics: [] } });
const seen = [];

// Makes a throw-away key and certificate for 127.0.0.1.
async function makeCertificate() {
  const dir = await mkdtemp(path.join(tmpdir(), 'zib-league-'));
  const key = path.join(dir, 'key.pem'), cert = path.join(dir, 'cert.pem');
  try {
    await run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1', '-days', '1', '-keyout', key, '-out', cert]);
    return { key: await readFile(key), cert: await readFile(cert) };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, OPTIONS',
  'Access-Control-Allow-Headers': 'Accept, Content-Type',
};

function answer(req, res) {
  const url = new URL(req.url, base);
  if (req.method === 'OPTIONS') {
    res.writeHead(204, CORS);
    res.end();
    return;
  }
  if (req.method !== 'GET' || url.pathname !== '/api/leaderboard') {
    res.writeHead(404, { ...CORS, 'Content-Type': 'application/json' });
    res.end('{"error":"not found"}');
    return;
  }
  const query = Object.fromEntries(url.searchParams);
  seen.push({ path: url.pathname, query });
  let out;
  try {
    out = script(query);
  } catch (e) {
    out = { status: 500, body: { error: String(e && e.message) } };
  }
  const status = out.status ?? 200;
  const text = typeof out.body === 'string' ? out.body : JSON.stringify(out.body ?? {});
  res.writeHead(status, { ...CORS, 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
  res.end(text);
}

// Starts the league; resolves to its base address, https://127.0.0.1:PORT.
export async function start() {
  if (server) return base;
  const creds = await makeCertificate();
  server = https.createServer(creds, answer);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  base = `https://127.0.0.1:${server.address().port}`;
  return base;
}

export async function stop() {
  if (!server) return;
  const s = server;
  server = null;
  s.closeAllConnections?.();
  await new Promise((resolve) => s.close(() => resolve()));
}

// What GET /api/leaderboard answers from now on, and forgets earlier requests:
//   setBoard(body)               200 and that JSON
//   setBoard(body, 404)          that status and JSON
//   setBoard((query) => ({status, body}))   decided per request
export function setBoard(board, status = 200) {
  script = typeof board === 'function' ? board : () => ({ status, body: board });
  seen.length = 0;
}

// The leaderboard requests so far, oldest first: [{path, query: {name: value}}].
export function requests() {
  return seen.map((r) => ({ path: r.path, query: { ...r.query } }));
}

export const url = () => base;
