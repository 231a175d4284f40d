// Hostile local clients against `kestrune --serve`, and how a real client
// fares meanwhile. Each case runs on a server of its own, started on an empty
// home:
//
//   slow     SLOW connections that send one byte of a request head a second
//            and never finish it, and STREAMS open /events streams with the
//            cookie
//   expect   40 connections without the cookie, each sending many pipelined
//            requests that wait for `100 Continue`, never reading a byte
//   uploads  64 parallel chunked uploads of 255 MB without the cookie, each
//            followed by the next when it ends
//   churn    child processes that open connections as fast as they can
//            and close each within HOLD ms, without a word
//   burst    with the cookie: bursts of 500 parallel `overview` calls, each
//            on a connection of its own
//   big      with the cookie: one chunked call of 300 MB
//
// Meanwhile a probe asks for the page and calls `settings` every 200 ms (on a
// fresh connection each time under churn). Each case prints how many probes
// were answered and how fast, the server's threads and its peak memory. A
// server whose memory passes --guard MB is stopped, so that a server without
// a bound cannot take the machine. Everything stays on 127.0.0.1 and stops by
// itself.
//
// usage: node bench/hostile.mjs [--cases slow,expect,...] [--slow 2000]
//        [--streams 600] [--seconds 20] [--guard 2048] [--churners 6]
//        [--hold 20]
//        (KESTRUNE_BIN: the program, default build/release/app/kestrune)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const top = join(dirname(self), '..');
const MB = 1 << 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Writes with the socket's back pressure: on until it drains or closes.
const send = (c, bytes) =>
  c.write(bytes) ||
  new Promise((r) => {
    const go = () => { c.off('drain', go); c.off('close', go); r(); };
    c.on('drain', go);
    c.on('close', go);
  });

// A churning child: `--churn-child PORT SECONDS HOLD` opens connections,
// 256 at a time, holds each up to HOLD ms without a word and closes it, then
// prints how many it made. It closes with a reset, as a program that sets
// SO_LINGER to 0 does: ports that waited after their close would bound the
// rate long before the server does.
if (process.argv[2] === '--churn-child') {
  const [port, seconds, hold] = [Number(process.argv[3]), Number(process.argv[4]), Number(process.argv[5])];
  const end = Date.now() + seconds * 1000;
  let made = 0;
  const one = () =>
    new Promise((resolve) => {
      const s = net.connect({ host: '127.0.0.1', port });
      s.on('connect', () => {
        made++;
        setTimeout(() => {
          s.resetAndDestroy();
          resolve();
        }, Math.random() * hold);
      });
      s.on('error', resolve);
    });
  await Promise.all(Array.from({ length: 256 }, async () => {
    while (Date.now() < end) await one();
  }));
  console.log(made);
  process.exit(0);
}

const opt = { cases: 'slow,expect,uploads,churn,burst,big', slow: 2000, streams: 600, seconds: 20, guard: 2048, churners: 6, hold: 20 };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in opt)) throw new Error(`unknown option ${process.argv[i]}`);
  opt[key] = key === 'cases' ? process.argv[i + 1] : Number(process.argv[i + 1]);
}
const bin = process.env.KESTRUNE_BIN ?? join(top, 'build/release/app/kestrune');

async function startServer() {
  const home = mkdtempSync(join(tmpdir(), 'kestrune-hostile-'));
  const child = spawn(bin, ['--serve'], {
    env: { ...process.env, HOME: home, USERPROFILE: home, APPDATA: join(home, 'data'), LOCALAPPDATA: join(home, 'local') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`kestrune ended with ${code}`)));
  });
  const { port, searchParams } = new URL(url);
  const s = {
    child, home, port: Number(port), host: `127.0.0.1:${port}`,
    cookie: `kestrune-${port}=${searchParams.get('token')}`, stopped: false, exited: false,
  };
  child.on('exit', () => { s.exited = true; });
  // The guard: a server past it is stopped, and the case says so.
  s.watch = setInterval(() => {
    if (s.exited) return;
    const rss = memory(s).rss;
    if (rss > opt.guard) {
      s.stopped = true;
      s.peakAtStop = memory(s).peak;
      child.kill('SIGKILL');
    }
  }, 100);
  return s;
}

function memory(s) {
  try {
    const status = readFileSync(`/proc/${s.child.pid}/status`, 'utf8');
    const field = (name) => Number((status.match(new RegExp(`^${name}:\\s*(\\d+)`, 'm')) ?? [])[1]);
    return { rss: field('VmRSS') / 1024, peak: field('VmHWM') / 1024, threads: field('Threads') };
  } catch {
    return { rss: NaN, peak: NaN, threads: NaN };
  }
}

async function stopServer(s) {
  clearInterval(s.watch);
  if (!s.exited) {
    s.child.kill('SIGTERM');
    await new Promise((r) => (s.exited ? r() : s.child.on('exit', r)));
  }
  rmSync(s.home, { recursive: true, force: true });
}

const open = (s) => net.connect({ host: '127.0.0.1', port: s.port }).on('error', () => undefined);

// The real client: the page and a call, every 200 ms, until `until()` is true
// (at least once round).
async function probe(s, until, fresh = false) {
  const agent = fresh ? false : new http.Agent({ keepAlive: true, maxSockets: 1 });
  const one = (method, path, body) =>
    new Promise((resolve) => {
      const start = performance.now();
      const req = http.request(
        { host: '127.0.0.1', port: s.port, method, path, agent, timeout: 5000,
          headers: { Cookie: s.cookie, Origin: `http://${s.host}`, 'Content-Type': 'application/json' } },
        (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode === 200 ? performance.now() - start : null));
          res.on('error', () => resolve(null));
        },
      );
      req.on('timeout', () => req.destroy());
      req.on('error', () => resolve(null));
      req.end(body);
    });
  const times = [];
  let asked = 0;
  do {
    for (const [m, p, b] of [['GET', '/', undefined], ['POST', '/ipc/settings', '{}']]) {
      if (s.exited) break;
      asked++;
      const t = await one(m, p, b);
      if (t !== null) times.push(t);
    }
    await sleep(200);
  } while (!until() && !s.exited);
  if (agent) agent.destroy();
  return { times, asked };
}

function percentile(sorted, p) {
  if (!sorted.length) return '—';
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)].toFixed(2);
}

const timeUp = () => {
  const end = Date.now() + opt.seconds * 1000;
  return () => Date.now() >= end;
};

const cases = {
  async slow(s) {
    const sockets = [];
    for (let i = 0; i < opt.slow; i++) {
      const c = open(s);
      const head = `GET / HTTP/1.1\r\nHost: ${s.host}\r\nX-Slow: ${'x'.repeat(64)}\r\n`;
      let at = 0;
      const timer = setInterval(() => {
        if (c.destroyed || at >= head.length) return clearInterval(timer);
        c.write(head[at++]);
      }, 1000);
      sockets.push(c);
    }
    for (let i = 0; i < opt.streams; i++) {
      const c = open(s);
      c.write(`GET /events HTTP/1.1\r\nHost: ${s.host}\r\nCookie: ${s.cookie}\r\n\r\n`);
      c.on('data', () => undefined);
      sockets.push(c);
    }
    const result = await probe(s, timeUp());
    for (const c of sockets) c.destroy();
    return { ...result, note: `${opt.slow} slow heads, ${opt.streams} streams` };
  },

  async expect(s) {
    const request = `POST /ipc/settings HTTP/1.1\r\nHost: ${s.host}\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n`;
    const many = Buffer.from(request.repeat(20000));
    const sockets = [];
    for (let i = 0; i < 40; i++) {
      const c = open(s);
      c.pause();
      c.write(many);
      sockets.push(c);
    }
    const result = await probe(s, timeUp());
    const at = memory(s);
    for (const c of sockets) c.destroy();
    return { ...result, note: `40 × 20,000 pipelined requests never read; RSS at the end ${at.rss.toFixed(1)} MB` };
  },

  async uploads(s) {
    const chunk = Buffer.concat([Buffer.from('100000\r\n'), Buffer.alloc(MB, 120), Buffer.from('\r\n')]);
    const head = `POST /ipc/scan HTTP/1.1\r\nHost: ${s.host}\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n`;
    const upload = () =>
      new Promise((resolve) => {
        const c = open(s);
        let answer = '';
        let sent = 0;
        let done = false;
        const finish = () => {
          if (done) return;
          done = true;
          c.destroy();
          resolve({ status: answer.split('\r\n')[0], sent });
        };
        c.on('data', (d) => {
          answer += d;
          if (answer.includes('\r\n\r\n')) finish();
        });
        c.on('close', finish);
        c.on('connect', async () => {
          c.write(head);
          for (let i = 0; i < 255 && !done; i++) {
            sent += MB;
            await send(c, chunk);
          }
          if (!done) c.write('0\r\n\r\n');
        });
      });
    // 64 uploads at all times: one that ends is followed by the next.
    const over = timeUp();
    const ups = [];
    const slots = Promise.all(Array.from({ length: 64 }, async () => {
      while (!over() && !s.exited) ups.push(await upload());
    }));
    const result = await probe(s, over);
    await slots;
    // A server that closes on a body it will not read resets the connection,
    // which may reach the client before it reads the 403.
    const read403 = ups.filter((u) => u.status === 'HTTP/1.1 403 Forbidden').length;
    const whole = ups.filter((u) => u.sent === 255 * MB).length;
    const most = ups.reduce((m, u) => Math.max(m, u.sent / MB), 0);
    return { ...result, note: `64 at a time, ${ups.length} in all: ${read403} read a 403, ${whole} sent the whole body; the most one sent before its end ${most} MB` };
  },

  async churn(s) {
    const children = Array.from({ length: opt.churners }, () =>
      spawn(process.execPath, [self, '--churn-child', String(s.port), String(opt.seconds), String(opt.hold)], { stdio: ['ignore', 'pipe', 'inherit'] }));
    const counts = children.map((c) => new Promise((r) => { let t = ''; c.stdout.on('data', (d) => { t += d; }); c.on('exit', () => r(Number(t) || 0)); }));
    await sleep(500);
    const result = await probe(s, timeUp(), true);
    const made = (await Promise.all(counts)).reduce((a, b) => a + b, 0);
    return { ...result, note: `churn ${Math.round(made / opt.seconds).toLocaleString('en')} connections a second; probes on fresh connections` };
  },

  async burst(s) {
    const call = () =>
      new Promise((resolve) => {
        const req = http.request(
          { host: '127.0.0.1', port: s.port, method: 'POST', path: '/ipc/overview', agent: false, timeout: 30000,
            headers: { Cookie: s.cookie, Origin: `http://${s.host}`, 'Content-Type': 'application/json' } },
          (res) => { res.resume(); res.on('end', () => resolve(res.statusCode === 200)); res.on('error', () => resolve(false)); },
        );
        req.on('timeout', () => req.destroy());
        req.on('error', () => resolve(false));
        req.end('{"filter":{}}');
      });
    // One burst after another until the time is up.
    const over = timeUp();
    const answered = [];
    const bursts = (async () => {
      while (!over() && !s.exited)
        answered.push((await Promise.all(Array.from({ length: 500 }, call))).filter(Boolean).length);
    })();
    const result = await probe(s, over);
    await bursts;
    return { ...result, note: `${answered.length} bursts of 500 parallel overview calls: fewest answered ${Math.min(...answered)}, most ${Math.max(...answered)}` };
  },

  async big(s) {
    const before = memory(s).rss;
    const chunk = Buffer.concat([Buffer.from('100000\r\n'), Buffer.alloc(MB, 120), Buffer.from('\r\n')]);
    let sending = true;
    const sent = new Promise((resolve) => {
      const c = open(s);
      let answer = '';
      let mb = 0;
      let done = false;
      const finish = () => { if (!done) { done = true; c.destroy(); resolve({ status: answer.split('\r\n')[0], mb }); } };
      c.on('data', (d) => { answer += d; if (answer.includes('\r\n\r\n')) finish(); });
      c.on('close', finish);
      c.on('connect', async () => {
        c.write(`POST /ipc/scan HTTP/1.1\r\nHost: ${s.host}\r\nCookie: ${s.cookie}\r\nOrigin: http://${s.host}\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n`);
        for (let i = 0; i < 300 && !done; i++) {
          mb++;
          await send(c, chunk);
        }
        if (!done) c.write('0\r\n\r\n');
      });
    }).then((r) => { sending = false; return r; });
    const result = await probe(s, () => !sending);
    const r = await sent;
    const growth = memory(s).peak - before;
    return { ...result, note: `300 MB chunked call: ${r.status || 'no answer'} after ${r.mb} MB sent; RSS growth ${growth.toFixed(1)} MB` };
  },
};

console.log(`kestrune: ${bin}`);
console.log('| case | real client answered | median ms | p99 ms | slowest ms | server peak RSS MB | threads | what happened |');
console.log('|---|---|---|---|---|---|---|---|');
for (const name of opt.cases.split(',')) {
  if (!(name in cases)) throw new Error(`unknown case ${name}`);
  const s = await startServer();
  const r = await cases[name](s);
  const m = memory(s);
  const peak = s.stopped ? `> ${opt.guard} (stopped at ${s.peakAtStop.toFixed(0)})` : m.peak.toFixed(1);
  const t = r.times.sort((a, b) => a - b);
  console.log(`| ${name} | ${t.length} of ${r.asked} | ${percentile(t, 50)} | ${percentile(t, 99)} | ${t.length ? t[t.length - 1].toFixed(2) : '—'} | ${peak} | ${s.exited ? '—' : m.threads} | ${r.note} |`);
  await stopServer(s);
}
