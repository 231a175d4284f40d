// The page end to end: a browser driving the page of `kestrune --serve` on a
// generated home, by keyboard where a user would.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, generateHome, makeHome, missingCommands, openBrowser, serveHome, serverEnv, startServer, until } from './harness.mjs';

const NEEDED = ['status', 'scan', 'count', 'turns', 'turn', 'tasks', 'overview', 'export_turn', 'save_export', 'reveal_in_finder'];

const mock = Boolean(process.env.KESTRUNE_MOCK);

// The page's address without the token (the cookie carries it after the first visit).
const base = (server) => server.url.replace(/\?.*$/, '').replace(/\/?$/, '/');

function countFiles(dir, pred) {
  if (!existsSync(dir)) return 0;
  let n = 0;
  for (const e of readdirSync(dir)) {
    const p = join(dir, e);
    if (statSync(p).isDirectory()) n += countFiles(p, pred);
    else if (pred(p)) n++;
  }
  return n;
}

// A screen has loaded when no skeleton is left and every chart has painted,
// and still so a moment later: a new hash starts its loads a frame or two
// after it is set.
const loaded = (page, name) => {
  const done = () => page.evaluate(() => !document.querySelector('.skeleton') && document.querySelectorAll('.chart').length === document.querySelectorAll('.chart canvas').length);
  return until(async () => (await done()) && (await page.waitForTimeout(150), await done()), `${name} loaded`);
};

// A figure as the page writes it, "1,234", back to a number.
const num = (text) => Number(String(text).replace(/,/g, ''));

// Screenshots of what a user would see once the screen has loaded.
async function shot(page, name) {
  await loaded(page, name);
  for (const [w, h] of [
    [960, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(0);
    await page.screenshot({ path: join(artifacts, `${name}-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 960, height: 600 });
}

// Tab until the focused element matches, as a keyboard user would.
async function tabTo(page, pred, what, max = 60) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(pred)) return;
  }
  throw new Error(`Tab never reached ${what}`);
}

const focusedText = (text) => new Function(`const a = document.activeElement; return !!a && a.textContent.trim() === ${JSON.stringify(text)};`);

describe('the page over a generated home', { timeout: 240000 }, () => {
  let h, server, browser, page;
  let missing = [];
  let scanMissing = false;
  const errors = [];

  before(async () => {
    h = makeHome('small');
    // Large enough for counts past a thousand on every screen that has one.
    if (!mock) await generateHome(h.home, ['--size', '8M']);
    browser = await openBrowser();
    page = await browser.newPage({ viewport: { width: 960, height: 600 } });
    page.on('pageerror', (e) => errors.push(e.message));
    // Every text the charts paint, by chart: what a user reads on their axes.
    await page.addInitScript(() => {
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        const chart = this.canvas.closest?.('.chart');
        if (chart) (chart.__texts ??= new Set()).add(String(text));
        return fill.call(this, text, ...rest);
      };
    });
    // Every text the scan bar shows, from the first paint on.
    await page.addInitScript(() => {
      window.__bars = [];
      window.__doneFull = null;
      new MutationObserver(() => {
        const bar = document.querySelector('.scanbar [role=progressbar]');
        const t = bar?.getAttribute('aria-valuetext');
        if (t && window.__bars[window.__bars.length - 1] !== t) window.__bars.push(t);
        // At done the bar is full at once: all of it, with no way still to go.
        if (t && t.startsWith('扫描完成')) {
          const fill = bar.querySelector('.progress-fill');
          window.__doneFull = bar.getAttribute('aria-valuenow') === '100' && fill.classList.contains('full') && fill.style.width === '100%';
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-valuetext'] });
    });
    // The scan answers on its own request; its progress comes over /events and
    // onto the bar at most once a frame, so a small home can be answered before
    // the bar paints a count. Hold the page's scan answer until the bar shows
    // the last step (sent before the answer), so the texts are the scan's own.
    await page.route('**/ipc/scan', async (route) => {
      const response = await route.fetch({ timeout: 120000 });
      if ('force' in JSON.parse(route.request().postData() || '{}')) {
        await until(() => page.evaluate(() => window.__bars.some((b) => b.startsWith('扫描完成'))), 'the bar at its last step').catch(() => undefined);
      }
      await route.fulfill({ response });
    });
    ({ server, scanMissing, blocked: missing } = await serveHome(h, page, NEEDED));
  });

  after(async () => {
    await browser?.close();
    const code = await server?.stop();
    if (!mock) assert.equal(code, 0, `server status; stderr: ${server?.stderr()}`);
  });

  it('scans by itself on first start; the bar moves and ends in the report', async (t) => {
    if (missing.length || scanMissing) return t.skip(`not built yet: ${scanMissing ? 'scan' : missing.join(', ')}`);
    await until(() => page.evaluate(() => document.querySelector('.scan-report') !== null), 'the scan report', 120000);
    const bars = await page.evaluate(() => window.__bars);
    assert.equal(bars[0], '正在查找文件', bars.join(' | '));
    // Parsing a small home can fit in one frame: the bar then goes straight to
    // its last count, which it paints at most once a frame.
    const counted = bars.slice(1).map((b) => /^(?:正在解析|扫描完成) ([\d,]+) \/ ([\d,]+)$/.exec(b));
    assert.ok(counted.length > 0 && counted.every(Boolean), `the bar counted files: ${bars.join(' | ')}`);
    const last = counted[counted.length - 1];
    assert.equal(await page.$('.scanbar'), null, 'the bar is gone after the answer');
    assert.equal(await page.evaluate(() => window.__doneFull), true, 'the bar is full at done');
    const parsed = num(await page.textContent('.scan-report [data-k=parsed] b'));
    if (!mock) {
      // The generator lists the transcripts it left in place (deleted ones aside).
      const list = join(h.home, 'live-transcripts.txt');
      const files = existsSync(list)
        ? readFileSync(list, 'utf8').split('\n').filter(Boolean).length
        : countFiles(join(h.home, '.workbuddy'), (p) => p.endsWith('.jsonl'));
      assert.equal(parsed, files, 'every transcript of the home parsed once');
      assert.equal(num(last[2]), files, 'the bar counted the home\'s files');
    }
    assert.ok(parsed > 0);
    await shot(page, 'overview');
  });

  it('tells an empty default period from an empty history, and shows all in one click', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    // The generated history lies in 2025: the default 近 30 天 holds none of it.
    await page.goto(base(server) + '#/overview');
    const text = await until(async () => {
      const t = await page.textContent('main').catch(() => '');
      return t && t.includes('近 30 天没有轮次') ? t : null;
    }, 'the empty-period note');
    assert.match(text, /全部共有 [\d,]+ 轮/);
    assert.ok(!text.includes('WorkBuddy：没有数据'), 'WorkBuddy has data, only not in this period');
    await shot(page, 'overview-empty-period');
    await page.click('main button:has-text("查看全部")');
    await until(async () => /[1-9][\d,]* 轮/.test((await page.textContent('.cards').catch(() => '')) ?? ''), 'the turns of the whole history');
  });

  it('keeps the custom period on one line at 1280 px, with dates as 年-月-日', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    const wide = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    try {
      await wide.goto(server.url);
      await wide.goto(base(server) + '#/overview?p=custom');
      await until(() => wide.$('.dates input'), 'the date fields');
      assert.equal(await wide.getAttribute('.dates input >> nth=0', 'placeholder'), '年-月-日');
      const heights = await wide.evaluate(() => {
        const bar = document.querySelector('.filterbar');
        const button = bar.querySelector('button');
        return { bar: bar.getBoundingClientRect().height, line: button.getBoundingClientRect().height };
      });
      assert.ok(heights.bar < 2 * heights.line + 8, `the filter bar is one line: ${JSON.stringify(heights)}`);
    } finally {
      await wide.close();
    }
  });

  it('opens a turn with one click on its row', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    await page.goto(base(server) + '#/turns?p=all');
    await until(() => page.$('.vlist .vrow'), 'turn rows');
    await page.click('.vlist .vrow >> nth=1');
    await until(async () => ((await page.textContent('main h1').catch(() => '')) ?? '').startsWith('WorkBuddy · 第'), 'the turn screen');
  });

  it('reaches every screen by keyboard alone', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    // The generated sessions lie in the past: the whole period shows them.
    await page.goto(base(server) + '#/overview?p=all');
    for (const [tab, heading] of [
      ['任务', '任务'],
      ['轮次', '轮次'],
      ['数据来源', '数据来源'],
      ['基准', '基准'],
      ['设置', '设置'],
      ['概览', '概览'],
    ]) {
      await page.evaluate(() => document.activeElement?.blur());
      await tabTo(page, focusedText(tab), tab);
      await page.keyboard.press('Enter');
      await until(async () => (await page.textContent('main h1').catch(() => null))?.trim() === heading, `screen ${heading}`);
      await shot(page, `screen-${heading}`);
    }
  });

  it('opens a turn from the list with ↓ and Enter, and Esc comes back to the row', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    await page.goto(base(server) + '#/turns?p=all');
    await until(() => page.$('.vlist .vrow'), 'turn rows');
    await page.evaluate(() => document.activeElement?.blur());
    await tabTo(page, () => document.activeElement?.getAttribute('role') === 'listbox', 'the turn list');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const chosen = await page.textContent('.vrow.selected');
    await page.keyboard.press('Enter');
    await until(async () => ((await page.textContent('main h1').catch(() => '')) ?? '').startsWith('WorkBuddy · 第'), 'the turn screen');
    await until(() => page.$('.chart canvas'), 'the waterfall');
    await shot(page, 'turn');
    await page.keyboard.press('Escape');
    await until(async () => (await page.evaluate(() => document.activeElement?.getAttribute('role'))) === 'listbox', 'focus back on the list');
    assert.equal(await page.textContent('.vrow.selected'), chosen);
  });

  it('exports a turn as Markdown into Downloads and reveals it', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    await page.keyboard.press('Enter');
    await until(() => page.$('.export'), 'the export buttons');
    await page.click('.export button:has-text("Markdown")');
    await until(() => page.$('.export-saved'), 'the saved notice');
    const path = (await page.textContent('.export-saved code')).trim();
    assert.match(path, /kestrune-turn-\d+\.md$/);
    if (!mock) {
      assert.ok(path.startsWith(join(h.home, 'Downloads')), path);
      assert.ok(readFileSync(path, 'utf8').startsWith('# WorkBuddy · 第'));
    }
    await page.click('.export-saved button');
    if (!mock) {
      const logged = await until(() => existsSync(h.record) && readFileSync(h.record, 'utf8'), 'xdg-open called');
      assert.ok(logged.includes(join(h.home, 'Downloads')), logged);
    }
  });

  const SCREENS = [
    ['概览', '#/overview?p=all'],
    ['任务', '#/tasks?p=all'],
    ['轮次', '#/turns?p=all'],
    ['数据来源', '#/sources'],
    ['基准', '#/benchmarks'],
    ['设置', '#/settings'],
  ];

  // A turn with the most steps among the first rows of 轮次, opened by a click.
  async function openBusyTurn() {
    await page.goto(base(server) + '#/turns?p=all');
    await until(() => page.$('.vlist .vrow'), 'turn rows');
    const at = await page.$$eval('.vrow', (rows) => {
      const steps = rows.map((r) => Number(r.children[5].textContent.replace(/,/g, '')));
      return steps.indexOf(Math.max(...steps));
    });
    await page.click(`.vlist .vrow >> nth=${at}`);
    await until(async () => ((await page.textContent('main h1').catch(() => '')) ?? '').startsWith('WorkBuddy · 第'), 'the turn screen');
    await loaded(page, 'the turn');
  }

  it('keeps the tabs and the filter bar in place at the end of every screen, in a document no taller than the view', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    const frame = () =>
      page.evaluate(() => {
        const at = (sel) => document.querySelector(sel)?.getBoundingClientRect().top ?? null;
        const loading = [...document.querySelectorAll('*')].filter((e) => e.children.length === 0 && e.textContent === '正在加载…').length;
        return {
          tabs: at('.topbar'),
          filter: at('.filterbar'),
          scrolled: document.scrollingElement.scrollTop,
          doc: document.documentElement.scrollHeight,
          view: innerHeight,
          loading: loading + document.querySelectorAll('[aria-label="正在加载…"]').length,
          content: document.querySelector('#content').scrollHeight - document.querySelector('#content').clientHeight,
        };
      });
    const screens = [...SCREENS.map(([name, hash]) => [name, () => page.goto(base(server) + hash)]), ['一轮', openBusyTurn]];
    for (const [w, hh] of [
      [960, 600],
      [1440, 900],
    ]) {
      await page.setViewportSize({ width: w, height: hh });
      for (const [name, open] of screens) {
        await open();
        await loaded(page, name);
        const before = await frame();
        assert.equal(before.loading, 0, `${name} at ${w}×${hh}: a loading mark is left after loading`);
        // To the end with the wheel, over the content, as a user scrolls.
        await page.mouse.move(w / 2, hh - 60);
        for (let i = 0; i < 40; i++) await page.mouse.wheel(0, 400);
        await page.waitForTimeout(100);
        const after = await frame();
        const what = `${name} at ${w}×${hh}: ${JSON.stringify({ before, after })}`;
        assert.equal(after.scrolled, 0, `the document scrolled: ${what}`);
        assert.ok(after.doc <= after.view, `the document is taller than the view: ${what}`);
        assert.equal(after.tabs, before.tabs, `the tabs moved: ${what}`);
        assert.ok(after.tabs >= 0, `the tabs left the view: ${what}`);
        assert.equal(after.filter, before.filter, `the filter bar moved: ${what}`);
        if (name === '概览' || name === '一轮') assert.ok(before.content > 0, `${name} fits the view, nothing to scroll: ${what}`);
        if (name === '概览' || name === '一轮') await page.screenshot({ path: join(artifacts, `${name === '概览' ? 'overview' : 'turn'}-end-${w}x${hh}.png`) });
      }
    }
    await page.setViewportSize({ width: 960, height: 600 });
  });

  it('writes every duration on a chart axis as a round value, and 0 as 0', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    const durations = async () =>
      page.evaluate(() => [...document.querySelectorAll('.chart')].flatMap((c) => [...(c.__texts ?? [])]).filter((x) => /^-?[\d,.]+ ?(毫秒|秒|分|小时)/.test(x) || x === '0'));
    // Whole numbers of each unit, largest first: "1 分 20 秒", never "1.3 分".
    const round = /^(0|-?(\d[\d,]* 小时)?( ?\d+ 分)?( ?\d+ 秒)?( ?\d+ 毫秒)?)$/;
    for (const [name, open] of [
      ['概览', () => page.goto(base(server) + '#/overview?p=all')],
      ['一轮', openBusyTurn],
    ]) {
      await open();
      await loaded(page, name);
      const texts = await durations();
      assert.ok(texts.length >= 4, `${name}: the duration axes were painted: ${texts.join(' | ')}`);
      const odd = texts.filter((x) => !round.test(x));
      assert.deepEqual(odd, [], `${name}: duration ticks that are not round`);
    }
  });

  it('groups the digits of every count on every screen', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    // Text the page writes, less what is not a count: dates and times, ids
    // and paths.
    const ungrouped = () =>
      page.evaluate(() => {
        const out = [];
        const walker = document.createTreeWalker(document.querySelector('.app'), NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (n.parentElement.closest('code, input, select, option')) continue;
          const text = n.textContent
            .replace(/\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?/g, ' ')
            .replace(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{12}/g, ' ')
            .replace(/\/[^\s（）]*/g, ' ');
          const m = text.match(/(?<![\d,.])\d{4,}(?![\d,])/g);
          if (m) out.push(`${m.join(',')} in "${n.textContent.trim()}"`);
        }
        for (const c of document.querySelectorAll('.chart'))
          for (const x of c.__texts ?? []) if (/^-?\d{4,}(\.\d+)?$/.test(x)) out.push(`${x} on a chart`);
        return out;
      });
    const screens = [...SCREENS.map(([name, hash]) => [name, () => page.goto(base(server) + hash)]), ['一轮', openBusyTurn]];
    for (const [name, open] of screens) {
      await open();
      await loaded(page, name);
      assert.deepEqual(await ungrouped(), [], `${name}: counts without grouped digits`);
    }
    // 任务 tells its total, as 轮次 does.
    await page.goto(base(server) + '#/tasks?p=all');
    await until(() => page.$('.vlist .vrow'), 'task rows');
    const head = await until(async () => {
      const t = await page.textContent('.screen-head .muted');
      return /^共 [\d,]+ 个任务 · 已显示 [\d,]+ 个$/.test(t.trim()) ? t : null;
    }, 'the number of tasks');
    const [, total, shown] = head.match(/共 ([\d,]+) 个任务 · 已显示 ([\d,]+) 个/).map(num);
    // Under a thousand, the first page holds them all.
    if (shown < 1000) assert.equal(total, shown, head);
    else assert.ok(total >= shown, head);
  });

  it('shows which rows of the time line make up each step, with no scrolling table inside the page', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    await openBusyTurn();
    const got = await page.evaluate(() => {
      const dt = [...document.querySelectorAll('.kv dt')].find((d) => d.textContent.startsWith('步骤'));
      const steps = Number(dt.nextElementSibling.textContent.split('/')[0].replace(/,/g, ''));
      const table = document.querySelector('table.steps');
      const cells = [...table.querySelectorAll('td.step-cell')].map((c) => ({ n: Number(c.textContent.replace(/,/g, '')), rows: c.rowSpan }));
      let box = table.parentElement;
      let inner = false;
      for (; box && box.id !== 'content'; box = box.parentElement) if (box.scrollHeight > box.clientHeight + 1) inner = true;
      return { steps, cells, rows: table.tBodies[0].rows.length, inner };
    });
    assert.ok(got.steps >= 2, JSON.stringify(got));
    assert.deepEqual(got.cells.map((c) => c.n), Array.from({ length: got.steps }, (_, i) => i + 1), 'one 步骤 cell per step, in order');
    assert.ok(got.cells.reduce((s, c) => s + c.rows, 0) <= got.rows);
    assert.equal(got.inner, false, 'the time line scrolls inside the page');
  });

  it('lets a row\'s tooltip go with the row when a click opens the turn', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    await page.goto(base(server) + '#/turns?p=all');
    await until(() => page.$('.vlist .vrow'), 'turn rows');
    const title = await page.$('.vlist .vrow >> nth=1 >> .c-title');
    const text = (await title.textContent()).trim();
    await title.hover();
    await until(() => page.evaluate(() => document.querySelector('.tip:not([hidden])')?.textContent), 'the tooltip');
    assert.equal(await page.textContent('.tip'), text);
    await page.mouse.down();
    await page.mouse.up();
    await until(async () => ((await page.textContent('main h1').catch(() => '')) ?? '').startsWith('WorkBuddy · 第'), 'the turn screen');
    // The pointer stays where it was, over the new screen.
    await page.waitForTimeout(800);
    assert.equal(await page.$('.tip:not([hidden])'), null, 'the tooltip outlived its row');
  });

  it('shows a hostile title as text', async (t) => {
    if (missing.length) return t.skip(`not built yet: ${missing.join(', ')}`);
    const html = await page.content();
    assert.ok(!html.includes('<img src=x'), 'no markup from data');
    assert.deepEqual(errors, []);
  });
});

describe('a cache made by a newer version', { skip: mock }, () => {
  it('fills the screen with the set-up text verbatim', async (t) => {
    const h = makeHome('v8');
    const { DatabaseSync } = await import('node:sqlite').catch(() => ({}));
    const dir = join(h.root, 'appdata', 'com.vornidel.kestrune');
    const { mkdirSync } = await import('node:fs');
    mkdirSync(dir, { recursive: true });
    const db = join(dir, 'kestrune.db');
    if (DatabaseSync) {
      const d = new DatabaseSync(db);
      d.exec('PRAGMA user_version = 8');
      d.close();
    } else {
      const { execFileSync } = await import('node:child_process');
      execFileSync('sqlite3', [db, 'PRAGMA user_version = 8;']);
    }
    const server = await startServer(serverEnv(h));
    const browser = await openBrowser();
    try {
      const page = await browser.newPage({ viewport: { width: 960, height: 600 } });
      await page.goto(server.url);
      const gone = await missingCommands(page, ['status', 'settings']);
      if (gone.length) return t.skip(`not built yet: ${gone.join(', ')}`);
      await until(() => page.$('.setup-failed .error-text'), 'the set-up failure');
      const text = (await page.textContent('.setup-failed .error-text')).trim();
      assert.ok(text.startsWith('本地数据库打不开（'), text);
      assert.ok(text.endsWith('）：这个数据库是更新版本的程序创建的，当前版本不打开它'), text);
      await page.screenshot({ path: join(artifacts, 'setup-failed-960x600.png') });
    } finally {
      await browser.close();
      await server?.stop();
    }
  });
});

describe('30,000 turns', { timeout: 300000 }, () => {
  it('keeps the row elements bounded while scrolling to the end', async (t) => {
    const h = makeHome('big');
    // About 30,000 turns: one step each, long sessions.
    if (!mock) await generateHome(h.home, ['--size', process.env.KESTRUNE_E2E_BIG_SIZE ?? '96M', '--steps', '1', '--turns', '400']);
    const browser = await openBrowser();
    let server;
    try {
      const page = await browser.newPage({ viewport: { width: 960, height: 600 } });
      let scanMissing, blocked;
      ({ server, scanMissing, blocked } = await serveHome(h, page, NEEDED));
      if (blocked.length) return t.skip(`not built yet: ${blocked.join(', ')}`);
      if (!scanMissing) await until(() => page.$('.scan-report'), 'the first scan', 240000);
      await page.goto(base(server) + '#/turns?p=all');
      await until(() => page.$('.vlist .vrow'), 'turn rows', 60000);
      const total = num((await page.textContent('.screen-head .muted')).match(/共 ([\d,]+) 轮/)[1]);
      // End goes to the last row, however many pages are still to come.
      await page.focus('.vlist');
      await page.keyboard.press('End');
      await until(async () => ((await page.textContent('.list-foot').catch(() => '')) ?? '').includes('已到末尾'), 'End at the last row', 120000);
      const endShown = num((await page.textContent('.screen-head .muted')).match(/已显示 ([\d,]+) 轮/)[1]);
      await until(
        async () => ((await page.getAttribute('.vlist', 'aria-activedescendant')) ?? '').endsWith(`-${endShown - 1}`),
        'the last row selected',
      );
      let maxRows = 0;
      await until(
        async () => {
          const r = await page.evaluate(() => {
            const el = document.querySelector('.vlist');
            el.scrollTop = el.scrollHeight;
            return { rows: document.querySelectorAll('.vrow').length, done: document.body.textContent.includes('已到末尾') };
          });
          maxRows = Math.max(maxRows, r.rows);
          return r.done;
        },
        'the end of the list',
        240000,
      );
      const shown = num((await page.textContent('.screen-head .muted')).match(/已显示 ([\d,]+) 轮/)[1]);
      assert.ok(shown >= (mock ? 200 : 25000), `shown ${shown} of ${total}`);
      assert.ok(maxRows < 80, `row elements ${maxRows}`);
      await page.screenshot({ path: join(artifacts, 'turns-end-960x600.png') });
    } finally {
      await browser.close();
      await server?.stop();
    }
  });
});
