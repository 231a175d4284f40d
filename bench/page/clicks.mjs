#!/usr/bin/env node
// Click to painted content on the two homes of bench/reads, in Chromium at
// 960x600, the whole history shown:
//   H1  --size 1G --seed 1
//   H2  --size 90M --seed 1 --steps 1 --turns 400 (few long sessions)
// For 概览, 任务 and 轮次 (each reached from 设置), for opening the first task
// of the list and the first turn of the list: from the click (or the change
// of address) to the first frame painted after the content is there, the
// median of five. Each home is scanned by the page's own first scan.
//
// usage: node bench/page/clicks.mjs [H1 H2]   (homes under bench/out, made by
// bench/reads or here; KESTRUNE_BIN and KESTRUNE_BENCH_HOME as for run.mjs)
import { spawnSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.KESTRUNE_BIN ??= join(top, 'build/release/app/kestrune');
process.env.KESTRUNE_BENCH_HOME ??= join(top, 'build/release/bench/kestrune-bench-home');
for (const k of ['KESTRUNE_BIN', 'KESTRUNE_BENCH_HOME'])
  if (!existsSync(process.env[k])) throw new Error(`${k}: ${process.env[k]} not found`);
const { makeHome, openBrowser, serverEnv, startServer, until } = await import(join(top, 'web/e2e/harness.mjs'));

const SHAPES = {
  H1: ['--size', '1G', '--seed', '1'],
  H2: ['--size', '90M', '--seed', '1', '--steps', '1', '--turns', '400'],
};
const names = process.argv.slice(2).length ? process.argv.slice(2) : ['H1', 'H2'];

// The folder bench/reads keeps the same home in.
function benchHome(args) {
  const home = join(top, 'bench/out', 'home-' + args.join(' ').replace(/[^A-Za-z0-9.]/g, '_'));
  if (!existsSync(join(home, '.complete'))) {
    console.error(`generating ${home} ...`);
    const r = spawnSync(process.env.KESTRUNE_BENCH_HOME, ['--out', home, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
    if (r.status !== 0) throw new Error('the generator failed');
    writeFileSync(join(home, '.complete'), '');
  }
  return home;
}

const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];

// Runs `start` in the page, then waits for `ready` to hold and one more frame.
function timed(page, start, ready) {
  return page.evaluate(
    ([startText, readyText]) =>
      new Promise((resolve) => {
        const startFn = new Function(startText);
        const readyFn = new Function(`return (${readyText})`);
        const t0 = performance.now();
        const check = () => {
          if (readyFn()) requestAnimationFrame(() => resolve(performance.now() - t0));
          else requestAnimationFrame(check);
        };
        startFn();
        requestAnimationFrame(check);
      }),
    [start, ready],
  );
}

const noSkeleton = `!document.querySelector('main .skeleton')`;
const SCREENS = [
  ['概览', `location.hash = '#/overview?p=all'`, `document.querySelector('main .card') && ${noSkeleton}`],
  ['任务', `location.hash = '#/tasks?p=all'`, `document.querySelector('.vlist .vrow') && ${noSkeleton}`],
  ['轮次', `location.hash = '#/turns?p=all'`, `document.querySelector('.vlist .vrow') && ${noSkeleton}`],
];

async function screenTimes(page, base) {
  const out = {};
  for (const [name, start, ready] of SCREENS) {
    const times = [];
    for (let i = 0; i < 5; i++) {
      await page.goto(base + '#/settings?p=all');
      await until(() => page.$('main h1'), 'settings');
      times.push(await timed(page, start, ready));
    }
    out[name] = median(times);
  }
  return out;
}

// Opens the first row of a list screen, from that screen.
async function openTimes(page, base, list, ready) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    await page.goto(base + `#/${list}?p=all`);
    await until(() => page.$('.vlist .vrow'), `${list} rows`, 60000);
    times.push(await timed(page, `document.querySelector('.vlist .vrow').click()`, ready));
  }
  return median(times);
}

const browser = await openBrowser();
for (const name of names) {
  const home = benchHome(SHAPES[name]);
  const h = makeHome(`clicks-${name}`);
  const env = { ...serverEnv(h), HOME: home, USERPROFILE: home };
  const server = await startServer(env);
  const page = await browser.newPage({ viewport: { width: 960, height: 600 } });
  try {
    await page.goto(server.url);
    await until(() => page.$('.scan-report'), 'the first scan', 900000);
    const base = server.url.replace(/\?.*$/, '').replace(/\/?$/, '/');
    const screens = await screenTimes(page, base);
    const task = await openTimes(page, base, 'tasks', `document.querySelector('h1.detail-title') && ${noSkeleton}`);
    const turn = await openTimes(
      page,
      base,
      'turns',
      `(document.querySelector('main h1')?.textContent ?? '').includes('第') && ${noSkeleton}`,
    );
    const cells = [...Object.entries(screens), ['打开任务', task], ['打开轮次', turn]];
    console.log(`${name}: ` + cells.map(([k, v]) => `${k} ${v.toFixed(1)} ms`).join(', ') + ' (target ≤ 150 each)');
  } finally {
    await page.close();
    await server.stop();
  }
}
await browser.close();
