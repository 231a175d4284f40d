// Starts a back end (`kestrune --serve`, or the stand-in when KESTRUNE_MOCK is
// set) on a home of its own, and a Chromium page on it.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const artifacts = process.env.KESTRUNE_E2E_OUT ?? join(tmpdir(), 'kestrune-e2e');
mkdirSync(artifacts, { recursive: true });

export function makeHome(prefix = 'home') {
  const root = mkdtempSync(join(tmpdir(), `kestrune-e2e-${prefix}-`));
  const home = join(root, 'home');
  const bin = join(root, 'bin');
  mkdirSync(home, { recursive: true });
  mkdirSync(bin, { recursive: true });
  // A recording stand-in for the file manager.
  const record = join(root, 'xdg-open.log');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return { root, home, bin, record };
}

export function generateHome(home, args) {
  const gen = process.env.KESTRUNE_BENCH_HOME;
  if (!gen) throw new Error('KESTRUNE_BENCH_HOME is not set');
  return new Promise((resolve, reject) => {
    const p = spawn(gen, ['--out', home, '--seed', '7', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`generator exited ${code}`))));
  });
}

// Resolves to { url, stop } once the server has printed its address.
export function startServer(env) {
  const mock = process.env.KESTRUNE_MOCK;
  const cmd = mock ? process.execPath : process.env.KESTRUNE_BIN;
  if (!cmd) throw new Error('KESTRUNE_BIN is not set');
  const args = mock ? [new URL('../tools/mock-serve.mjs', import.meta.url).pathname, '0', mock] : ['--serve', '--port', '0'];
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error(`no address from the server; stderr: ${stderr}`)), 20000);
    child.stdout.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      const url = buf.slice(0, nl).trim();
      resolve({
        url,
        stderr: () => stderr,
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done(child.exitCode);
            child.once('exit', (code) => done(code));
            child.kill('SIGTERM');
          }),
      });
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited ${code}: ${stderr}`));
    });
  });
}

export function serverEnv(h) {
  return {
    PATH: `${h.bin}:${process.env.PATH}`,
    HOME: h.home,
    USERPROFILE: h.home,
    APPDATA: join(h.root, 'appdata'),
    LOCALAPPDATA: join(h.root, 'localappdata'),
    TMPDIR: join(h.root),
    LANG: 'C.UTF-8',
    TZ: 'Asia/Shanghai',
    // No session bus: reveal falls back to xdg-open.
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    // The stand-in starts as a home never scanned.
    MOCK_SCANNED: '0',
  };
}

export async function openBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

export async function until(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The commands among `names` that the back end does not know yet, asked from
// the page (which holds the cookie).
export async function missingCommands(page, names) {
  return page.evaluate(async (list) => {
    const out = [];
    for (const n of list) {
      const r = await fetch('/ipc/' + encodeURIComponent(n), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"bogus":1}' });
      const t = await r.text();
      if (t === JSON.stringify(`Command ${n} not found`)) out.push(n);
    }
    return out;
  }, names);
}

// Fills the cache the way a scan would, with kestrune-cli, for a back end
// whose `scan` is not built yet.
export function syncWithCli(h) {
  const cli = process.env.KESTRUNE_CLI;
  if (!cli) throw new Error('KESTRUNE_CLI is not set');
  const env = serverEnv(h);
  const cache = join(env.APPDATA, 'com.vornidel.kestrune', 'kestrune.db');
  mkdirSync(join(env.APPDATA, 'com.vornidel.kestrune'), { recursive: true });
  return new Promise((resolve, reject) => {
    const p = spawn(cli, ['sync', '--cache', cache], { env, stdio: ['ignore', 'ignore', 'ignore'] });
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`kestrune-cli sync exited ${code}`))));
  });
}

// A server on the home with its cache filled: by the page's own first scan
// when `scan` exists, else by kestrune-cli. Resolves to the server and the
// commands still missing besides `scan`.
export async function serveHome(h, page, needed) {
  let server = await startServer(serverEnv(h));
  await page.goto(server.url);
  const missing = await missingCommands(page, needed);
  const scanMissing = missing.includes('scan');
  const others = missing.filter((n) => n !== 'scan');
  if (scanMissing && others.length === 0 && process.env.KESTRUNE_CLI) {
    await server.stop();
    await syncWithCli(h);
    server = await startServer(serverEnv(h));
    await page.goto(server.url);
  }
  const blocked = others.length ? others : scanMissing && !process.env.KESTRUNE_CLI ? ['scan'] : [];
  return { server, scanMissing, blocked };
}
