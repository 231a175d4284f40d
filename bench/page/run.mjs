#!/usr/bin/env node
// The page at two sizes: homes of about 300 and 30,000 turns, each scanned by
// the page's own first scan, then measured in Chromium at 960x600:
//  - answer to painted rows: from opening the turns (or tasks) screen to the
//    first painted row, the median of five openings;
//  - a scripted scroll of the turn list to its end: mean frame time and the
//    longest task (PerformanceObserver "longtask").
// Prints one line per size and the ratios of 30,000 to 300.
//
// usage: node bench/page/run.mjs   (with KESTRUNE_BIN, KESTRUNE_BENCH_HOME set,
// or a build in build/release; web/node_modules installed by scripts/setup)
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.KESTRUNE_BIN ??= join(top, 'build/release/app/kestrune');
process.env.KESTRUNE_BENCH_HOME ??= join(top, 'build/release/bench/kestrune-bench-home');
for (const k of ['KESTRUNE_BIN', 'KESTRUNE_BENCH_HOME']) if (!existsSync(process.env[k])) throw new Error(`${k}: ${process.env[k]} not found`);
const { generateHome, makeHome, openBrowser, serverEnv, startServer, until } = await import(join(top, 'web/e2e/harness.mjs'));

const SIZES = [
  { name: '300', args: ['--size', '900K', '--steps', '1', '--turns', '40'] },
  { name: '30000', args: ['--size', '90M', '--steps', '1', '--turns', '400'] },
];

const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];

async function openTime(page, base, screen) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    await page.goto(base + '#/settings?p=all');
    await until(() => page.$('main h1'), 'settings');
    times.push(
      await page.evaluate(
        (hash) =>
          new Promise((resolve) => {
            const t0 = performance.now();
            const check = () => {
              if (document.querySelector('.vlist .vrow')) requestAnimationFrame(() => resolve(performance.now() - t0));
              else requestAnimationFrame(check);
            };
            location.hash = hash;
            requestAnimationFrame(check);
          }),
        `#/${screen}?p=all`,
      ),
    );
  }
  return median(times);
}

async function scrollRun(page, base) {
  await page.goto(base + '#/turns?p=all');
  await until(() => page.$('.vlist .vrow'), 'rows');
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        let longest = 0;
        new PerformanceObserver((l) => {
          for (const e of l.getEntries()) longest = Math.max(longest, e.duration);
        }).observe({ type: 'longtask', buffered: false });
        const el = document.querySelector('.vlist');
        const frames = [];
        let last = performance.now();
        const step = () => {
          const now = performance.now();
          frames.push(now - last);
          last = now;
          el.scrollTop += 2000;
          const ended = document.body.textContent.includes('已到末尾') && el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
          if (ended || frames.length > 20000) {
            const mean = frames.slice(1).reduce((s, f) => s + f, 0) / Math.max(1, frames.length - 1);
            resolve({ frames: frames.length, mean, longest, rows: document.querySelectorAll('.vrow').length });
          } else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
}

const results = {};
const browser = await openBrowser();
for (const size of SIZES) {
  const h = makeHome(`bench-${size.name}`);
  await generateHome(h.home, size.args);
  const server = await startServer(serverEnv(h));
  const page = await browser.newPage({ viewport: { width: 960, height: 600 } });
  try {
    await page.goto(server.url);
    await until(() => page.$('.scan-report'), 'the first scan', 600000);
    const base = server.url.replace(/\?.*$/, '').replace(/\/?$/, '/');
    const turns = await openTime(page, base, 'turns');
    const tasks = await openTime(page, base, 'tasks');
    const scroll = await scrollRun(page, base);
    const count = Number(((await page.textContent('.screen-head .muted')) ?? '').match(/共 (\d+) 轮/)?.[1] ?? NaN);
    results[size.name] = { count, turns, tasks, scroll };
    console.log(
      `${size.name.padStart(5)}: ${count} turns; turns screen ${turns.toFixed(1)} ms, tasks screen ${tasks.toFixed(1)} ms; ` +
        `scroll ${scroll.frames} frames, mean ${scroll.mean.toFixed(2)} ms, longest task ${scroll.longest.toFixed(1)} ms, ${scroll.rows} row elements`,
    );
  } finally {
    await page.close();
    await server.stop();
  }
}
await browser.close();
const [a, b] = [results['300'], results['30000']];
console.log(
  `ratios 30000/300: turns screen ${(b.turns / a.turns).toFixed(2)} (target ≤ 1.5), tasks screen ${(b.tasks / a.tasks).toFixed(2)} (≤ 1.5), ` +
    `mean frame ${(b.scroll.mean / a.scroll.mean).toFixed(2)} (≤ 1.2); longest task ${b.scroll.longest.toFixed(1)} ms`,
);
