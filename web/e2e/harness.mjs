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
