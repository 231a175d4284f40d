// Hostile local clients against `kestrune --serve`, and how a real client
// fares meanwhile: SLOW connections that send one byte of a request head a
// second and never finish it, STREAMS open /events streams with the cookie,
// and a probe that asks for the page and calls `settings` every 200 ms. It
// prints how many probes were answered, how fast, and the server's threads
// and memory at the end. Everything stays on 127.0.0.1 and stops by itself.
//
// usage: node bench/hostile.mjs [--slow 2000] [--streams 600] [--seconds 20]
//        (KESTRUNE_BIN: the program, default build/release/app/kestrune)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = join(dirname(fileURLToPath(import.meta.url)), '..');
const opt = { slow: 2000, streams: 600, seconds: 20 };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in opt)) throw new Error(`unknown option ${process.argv[i]}`);
  opt[key] = Number(process.argv[i + 1]);
}
const bin = process.env.KESTRUNE_BIN ?? join(top, 'build/release/app/kestrune');
const home = mkdtempSync(join(tmpdir(), 'kestrune-hostile-'));

const server = spawn(bin, ['--serve'], {
  env: { ...process.env, HOME: home, USERPROFILE: home, APPDATA: join(home, 'data'), LOCALAPPDATA: join(home, 'local') },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const url = await new Promise((resolve, reject) => {
  let text = '';
  server.stdout.on('data', (d) => {
    text += d;
    if (text.includes('\n')) resolve(text.split('\n')[0]);
  });
  server.on('exit', (code) => reject(new Error(`kestrune ended with ${code}`)));
});
const { port, searchParams } = new URL(url);
const cookie = `kestrune-${port}=${searchParams.get('token')}`;
const host = `127.0.0.1:${port}`;

const sockets = [];
const open = () => net.connect({ host: '127.0.0.1', port: Number(port) }).on('error', () => undefined);
for (let i = 0; i < opt.slow; i++) {
  const s = open();
  const head = `GET / HTTP/1.1\r\nHost: ${host}\r\nX-Slow: ${'x'.repeat(64)}\r\n`;
  let at = 0;
  const timer = setInterval(() => {
    if (s.destroyed || at >= head.length) return clearInterval(timer);
    s.write(head[at++]);
  }, 1000);
  sockets.push(s);
}
for (let i = 0; i < opt.streams; i++) {
  const s = open();
  s.write(`GET /events HTTP/1.1\r\nHost: ${host}\r\nCookie: ${cookie}\r\n\r\n`);
  s.on('data', () => undefined);
  sockets.push(s);
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function probe(method, path, body) {
  return new Promise((resolve) => {
    const start = performance.now();
    const req = http.request(
      { host: '127.0.0.1', port, method, path, agent, timeout: 5000,
        headers: { Cookie: cookie, Origin: `http://${host}`, 'Content-Type': 'application/json' } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode === 200 ? performance.now() - start : null));
      },
    );
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
    req.end(body);
  });
}

const times = [];
let asked = 0;
const end = Date.now() + opt.seconds * 1000;
while (Date.now() < end) {
  for (const [m, p, b] of [['GET', '/', undefined], ['POST', '/ipc/settings', '{}']]) {
    asked++;
    const t = await probe(m, p, b);
    if (t !== null) times.push(t);
  }
  await new Promise((r) => setTimeout(r, 200));
}
const status = readFileSync(`/proc/${server.pid}/status`, 'utf8');
const field = (name) => (status.match(new RegExp(`^${name}:\\s*(\\d+)`, 'm')) ?? [])[1];
times.sort((a, b) => a - b);
const median = times.length ? times[Math.floor(times.length / 2)].toFixed(2) : '—';
const worst = times.length ? times[times.length - 1].toFixed(2) : '—';
console.log(`${opt.slow} slow connections, ${opt.streams} streams, ${opt.seconds} s`);
console.log(`probes answered ${times.length} of ${asked}; median ${median} ms, slowest ${worst} ms`);
console.log(`server threads ${field('Threads')}, peak memory ${(Number(field('VmHWM')) / 1024).toFixed(1)} MB`);
for (const s of sockets) s.destroy();
agent.destroy();
server.kill('SIGTERM');
await new Promise((r) => server.on('exit', r));
rmSync(home, { recursive: true, force: true });
