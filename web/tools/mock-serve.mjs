#!/usr/bin/env node
// A stand-in back end for working on the page without the program: serves
// dist/ and answers /ipc and /events the way `kestrune --serve` does, from
// made-up data. Usage: node tools/mock-serve.mjs [port] [turns]
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join, extname } from 'node:path';

const port = Number(process.argv[2] ?? 1421);
const turnCount = Number(process.argv[3] ?? 300);
const dist = new URL('../dist/', import.meta.url).pathname;

let seed = 42;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pick = (a) => a[Math.floor(rnd() * a.length)];

const tools = ['read_file', 'write_file', 'run_command', 'search', 'ask_user', 'web_fetch', 'list_dir', 'edit', 'grep', 'todo', 'browser', 'git'];
const models = ['glm-4.6', 'deepseek-v3.1', 'qwen3-coder-plus', 'kimi-k2'];
const now = Date.now();
const sessions = [];
const turns = [];
let tid = 1;
for (let s = 1; turns.length < turnCount; s++) {
  const start = now - Math.floor(rnd() * 40 * 86400000);
  const n = 1 + Math.floor(rnd() * 12);
  const sess = { rowid: s, id: `sess-${s.toString(16).padStart(8, '0')}-${Math.floor(rnd() * 1e6)}`, title: s === 3 ? '<img src=x onerror=alert(1)>' : `修复第 ${s} 个构建问题并补充测试`, kind: rnd() < 0.15 ? 'subagent' : 'main', turns: [] };
  sessions.push(sess);
  let t0 = start;
  for (let o = 0; o < n && turns.length < turnCount; o++) {
    const dur = 2000 + Math.floor(rnd() * 600000);
    const steps = [];
    let at = t0;
    const ns = 2 + Math.floor(rnd() * 14);
    const ts = {}, ms = {};
    let model_ms = 0, tool_ms = 0, inter = 0;
    for (let k = 0; k < ns; k++) {
      const d = Math.floor(dur / ns);
      at += d;
      const isTool = k % 2 === 1;
      const tool = isTool ? pick(tools) : undefined;
      const model = isTool ? undefined : pick(models);
      const bucket = isTool ? (tool === 'ask_user' ? 'interaction' : 'tool') : 'model';
      if (isTool) { tool_ms += d; if (bucket === 'interaction') inter += d; const e = (ts[tool] ??= { calls: 0, failures: 0, ms: 0 }); e.calls++; e.ms += d; }
      else { model_ms += d; const e = (ms[model] ??= { steps: 0, ms: 0, input_tokens: 0, output_tokens: 0, cost: 0 }); e.steps++; e.ms += d; e.input_tokens += 3000; e.output_tokens += 400; e.cost += 0.5; }
      steps.push({ seq: k, at_ms: at, kind: isTool ? 'tool_result' : 'model_output', bucket: bucket === 'interaction' ? 'interaction' : bucket, duration_ms: d, ...(tool ? { tool, status: 'ok' } : {}), ...(model ? { model } : {}), step_index: k, is_step_start: !isTool,
        ...(model ? { usage: { input_tokens: 3000, output_tokens: 400, cached_tokens: 1000, reasoning_tokens: null, cost: 0.5, cost_unit: 'credits' } } : {}), has_error: rnd() < 0.03 });
    }
    const empty = rnd() < 0.05;
    const turn = {
      ordinal: o, started_ms: t0, ended_ms: empty ? t0 : t0 + dur, marker_ms: t0 + dur, end_reason: pick(['completed', 'user_cancelled', 'max_turns']),
      model_ms, tool_ms, interaction_ms: inter, other_ms: Math.max(0, dur - model_ms - tool_ms), step_count: empty ? 0 : ns, steps_with_usage: Math.ceil(ns / 2),
      tool_call_count: empty ? 0 : Math.floor(ns / 2), tool_fail_count: 0, model_error_count: 0,
      usage: { input_tokens: 3000 * Math.ceil(ns / 2), output_tokens: 400 * Math.ceil(ns / 2), cached_tokens: 1000, reasoning_tokens: null, cost: 0.5 * Math.ceil(ns / 2), cost_unit: 'credits' },
      context: { total_tokens: 52000, system_prompt_tokens: 8000, conversation_tokens: 30000, tools_tokens: 9000, mcp_tokens: null, skills_tokens: 1000 },
      tool_stats: ts, model_stats: ms, steps, duration_source: 'inferred', split: 'inferred',
    };
    const row = { id: tid++, session_rowid: s, session_id: sess.id, session_kind: sess.kind, session_title: sess.title, agent: 'workbuddy', workspace_hash: null, source_mtime_ms: now, turn };
    turns.push(row);
    sess.turns.push(row);
    t0 += dur + Math.floor(rnd() * 3600000);
  }
}
const isEmpty = (r) => r.turn.ended_ms === r.turn.started_ms && r.turn.step_count === 0 && r.turn.tool_call_count === 0;
const noSteps = (r) => ({ ...r, turn: { ...r.turn, steps: [] } });

function select(f) {
  const kinds = f.kinds?.length ? f.kinds : ['main'];
  return turns
    .filter((r) => kinds.includes(r.session_kind) && (!f.agents?.length || f.agents.includes(r.agent)))
    .filter((r) => (f.since_ms == null || r.turn.started_ms >= f.since_ms) && (f.until_ms == null || r.turn.started_ms < f.until_ms))
    .sort((a, b) => b.turn.started_ms - a.turn.started_ms || b.id - a.id);
}

function overview(f) {
  const ts = select(f).filter((r) => true);
  const o = { sessions: new Set(ts.map((r) => r.session_rowid)).size, turns: ts.length, turns_with_end_marker: ts.length, turns_with_reported_duration: 0, turns_with_estimated_duration: 0, turns_without_split: 0,
    calendar_ms: 0, active_ms: 0, split_ms: 0, idle_ms: 0, model_ms: 0, tool_ms: 0, interaction_ms: 0, other_ms: 0, steps: 0, steps_with_usage: 0, tool_calls: 0, tool_failures: 0, model_errors: 0,
    input_tokens: null, cached_tokens: null, output_tokens: null, reasoning_tokens: null, cost_by_unit: {}, session_cost_by_unit: {}, sessions_with_cost: 0, session_context_tokens: ts.length ? 52000 : null,
    turn_duration_ms: { count: 0, min: 0, p50: 0, p90: 0, max: 0 }, step_latency_ms: { count: 0, min: 0, p50: 0, p90: 0, max: 0 }, by_tool: [], by_model: [], end_reasons: {}, warnings: { unknown_event_types: { 'x-new': 2 }, skipped_lines: 3, events_without_timestamp: 0, orphan_tool_results: 1, orphan_model_events: 0, out_of_order_events: 0, duplicate_usage_records: 0, inconsistent_reported_durations: 0 }, sources: {} };
  const durs = [], lat = [], bt = {}, bm = {};
  for (const r of ts) {
    const t = r.turn, d = t.ended_ms - t.started_ms;
    durs.push(d); o.active_ms += d; o.split_ms += d;
    o.model_ms += t.model_ms; o.tool_ms += t.tool_ms; o.interaction_ms += t.interaction_ms; o.other_ms += t.other_ms;
    o.steps += t.step_count; o.tool_calls += t.tool_call_count;
    o.input_tokens = (o.input_tokens ?? 0) + t.usage.input_tokens; o.output_tokens = (o.output_tokens ?? 0) + t.usage.output_tokens; o.cached_tokens = (o.cached_tokens ?? 0) + t.usage.cached_tokens;
    o.cost_by_unit.credits = (o.cost_by_unit.credits ?? 0) + t.usage.cost;
    o.end_reasons[t.end_reason] = (o.end_reasons[t.end_reason] ?? 0) + 1;
    for (const s of t.steps) if (s.is_step_start) lat.push(s.duration_ms);
    for (const [k, v] of Object.entries(t.tool_stats)) { const e = (bt[k] ??= { tool: k, calls: 0, failures: 0, ms: 0 }); e.calls += v.calls; e.ms += v.ms; }
    for (const [k, v] of Object.entries(t.model_stats)) { const e = (bm[k] ??= { model: k, steps: 0, ms: 0, input_tokens: 0, output_tokens: 0, cost: 0 }); e.steps += v.steps; e.ms += v.ms; e.input_tokens += v.input_tokens; e.output_tokens += v.output_tokens; e.cost += v.cost; }
  }
  const dist = (v) => { v.sort((a, b) => a - b); const n = v.length; return n ? { count: n, min: v[0], p50: v[n >> 1], p90: v[Math.floor((9 * n - 9) / 10)], max: v[n - 1] } : { count: 0, min: 0, p50: 0, p90: 0, max: 0 }; };
  o.turn_duration_ms = dist(durs); o.step_latency_ms = dist(lat);
  o.calendar_ms = o.active_ms * 2; o.idle_ms = o.calendar_ms - o.active_ms;
  o.by_tool = Object.values(bt).sort((a, b) => b.ms - a.ms); o.by_model = Object.values(bm).sort((a, b) => b.ms - a.ms);
  const m = o.split_ms > 0 ? 'inferred' : 'missing';
  o.sources = { active_time: 'inferred', calendar_span: 'inferred', cost: ts.length ? 'reported' : 'missing', interaction_time: m, model_time: m, session_cost: 'missing', step_latency: m, tokens: ts.length ? 'reported' : 'missing', tool_time: m, turn_duration: 'inferred' };
  return o;
}

function taskRow(list) {
  const first = list[0];
  const sum = (k) => list.reduce((s, r) => s + r.turn[k], 0);
  return { session_rowid: first.session_rowid, session_id: first.session_id, session_kind: first.session_kind, title: first.session_title,
    started_ms: Math.min(...list.map((r) => r.turn.started_ms)), last_active_ms: Math.max(...list.map((r) => Math.max(r.turn.started_ms, r.turn.ended_ms))), turn_count: list.length,
    active_ms: list.reduce((s, r) => s + r.turn.ended_ms - r.turn.started_ms, 0), model_ms: sum('model_ms'), tool_ms: sum('tool_ms'), interaction_ms: sum('interaction_ms'), other_ms: sum('other_ms'),
    step_count: sum('step_count'), tool_call_count: sum('tool_call_count'), tool_fail_count: 0, model_error_count: 0, input_tokens: 100, cached_tokens: null, output_tokens: 20, reasoning_tokens: null, cost: 1, cost_unit: 'credits',
    dominant_model: 'glm-4.6', top_tool: 'run_command', top_tool_ms: 1234.0, context: first.turn.context };
}

let labels = { [2]: 'CI 修复' };
const fingerprint = { agent: 'workbuddy', app_version: null, baseline_version: null, baseline_digest: 'a', seen_digest: 'b', additions: { kinds: ['x-new'], fields: {} }, addition_lines: ['新事件类型：x-new', '新字段：message.meta'], updated_at_ms: now };
let reviewed = false;
let scannedOnce = process.env.MOCK_SCANNED !== '0';

const handlers = {
  app_version: () => '0.1.0',
  status: () => [{ agent: 'workbuddy', implemented: true, root: '/home/user/.workbuddy', root_found: true, app_version: null, sources: scannedOnce ? 120 : 0, sessions: sessions.length, turns: turns.length, last_parsed_ms: scannedOnce ? now : null, warnings: { skipped_lines: 3, events_without_timestamp: 0, orphan_tool_results: 1, orphan_model_events: 0, out_of_order_events: 0, duplicate_usage_records: 0, inconsistent_reported_durations: 0 }, fingerprint: reviewed ? { ...fingerprint, addition_lines: [], additions: { kinds: [], fields: {} } } : fingerprint }],
  coverage: () => ['workbuddy', 'qwenwork', 'doubaowork'].map((agent) => ({ agent, applies_to: '5.x', app_version: null, rows: ['turn_start_and_end', 'time_split', 'model_name', 'tokens', 'cost', 'context_size', 'tool_calls', 'tool_time', 'errors', 'subagents'].map((metric, i) => ({ metric, source: ['reported', 'inferred', 'missing'][i % 3], note: '转录里每个事件都有毫秒时间戳' })) })),
  overview: (a) => overview(a.filter),
  count: (a) => select(a.filter).length,
  turns: (a) => select(a.filter).filter((r) => !isEmpty(r)).slice(0, Math.max(0, a.limit)).map((r) => noSteps({ ...r, benchmark_label: labels[r.id] })),
  tasks: (a) => { const g = new Map(); for (const r of select(a.filter)) if (!isEmpty(r)) (g.get(r.session_rowid) ?? g.set(r.session_rowid, []).get(r.session_rowid)).push(r); return [...g.values()].map(taskRow).sort((x, y) => y.last_active_ms - x.last_active_ms).slice(0, a.limit); },
  task: (a) => { const s = sessions.find((x) => x.rowid === a.sessionRowid); if (!s) return null; const list = s.turns.filter((r) => !isEmpty(r)); if (!list.length) return null; return { ...taskRow(list), tool_stats: list[0].turn.tool_stats, model_stats: list[0].turn.model_stats, turns: list.map(noSteps) }; },
  turn: (a) => { const r = turns.find((x) => x.id === a.id); return r ? { ...r, benchmark_label: labels[r.id], session_cost: ['credits', 12.5], session_context_tokens: 52000 } : null; },
  review: () => { reviewed = true; return null; },
  settings: () => ({ show_titles: true }),
  set_show_titles: (a) => ({ show_titles: a.show }),
  clear_store: () => null,
  export_overview: (a) => (a.format === 'csv' ? '\ufeff分区,名称\n' : '# kestrune 概览报告\n'),
  export_turn: (a) => `# WorkBuddy · 第 1 轮\n\n- 会话：\`${a.id}\`\n`,
  save_export: (a) => `/home/user/Downloads/${a.filename}`,
  reveal_in_finder: () => null,
  set_benchmark: (a) => { labels[a.id] = a.label?.trim() || undefined; return labels[a.id] ?? null; },
  set_task_benchmark: (a) => a.label?.trim() || null,
  benchmark_labels: () => [...new Set([...Object.values(labels).filter(Boolean), '未使用的标签'])].sort(),
  benchmarks: () => [{ label: 'CI 修复', total_runs: 3, agents: [{ agent: 'workbuddy', runs: 2, duration_ms: { count: 2, min: 60000, p50: 90000, p90: 60000, max: 90000 }, avg_duration_ms: 75000, duration_source: 'inferred', split_runs: 2, split_ms: 150000, model_ms: 90000, tool_ms: 50000, interaction_ms: 10000, tool_calls: 12, tool_failures: 1, model_errors: 0, output_tokens: 5000, cost_by_unit: { credits: 3 }, session_cost_by_unit: {} }, { agent: 'doubaowork', runs: 1, duration_ms: { count: 1, min: 120000, p50: 120000, p90: 120000, max: 120000 }, avg_duration_ms: 120000, duration_source: 'inferred', split_runs: 0, split_ms: 0, model_ms: 0, tool_ms: 0, interaction_ms: 0, tool_calls: 0, tool_failures: 0, model_errors: 0, output_tokens: null, cost_by_unit: {}, session_cost_by_unit: {} }] }],
  check_update: () => ({ current_version: '0.1.0', latest_version: '0.2.0', has_update: true, pub_date: '2026-12-30', notes: '修复若干问题\n<b>不是 HTML</b>', download_url: 'https://example.invalid/Kestrune-0.2.0.msi', sha256: 'ab'.repeat(32), force: false, platform: 'windows-x86_64' }),
  install_update: async (a) => { for (let d = 0; d <= 10; d++) { emit('kestrune://update-progress', { phase: 'downloading', downloaded: d * 1e6, total: 1e7, percent: d * 10 }); await sleep(150); } throw '下载安装包失败：模拟的后端不安装'; },
  scan: async (a) => { if (typeof a.force !== 'boolean') throw 'invalid args `force` for command `scan`: command scan missing required key force'; const n = 20; emit('scan-progress', { agent: 'workbuddy', phase: 'discovering', done: 0, total: 0 }); await sleep(200); for (let i = 0; i < n; i++) { emit('scan-progress', { agent: 'workbuddy', phase: 'parsing', done: i, total: n }); await sleep(60); } emit('scan-progress', { agent: 'workbuddy', phase: 'done', done: n, total: n }); scannedOnce = true; return { agents: [{ agent: 'workbuddy', implemented: true, root: '/home/user/.workbuddy', root_found: true, app_version: null, discovered: n, parsed: a.force ? n : 2, unchanged: a.force ? 0 : n - 2, removed: 0, failures: [{ label: 'abcdef12', error: '<scan> 不是 HTML' }], elapsed_ms: 1432, fingerprint: null }] }; },
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const streams = new Map();
let pageSeq = 0;
function emit(event, payload) {
  for (const s of streams.values()) if (s.events.has(event)) s.res.write(`event: ${event}\ndata: ${JSON.stringify(payload)}\n\n`);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
const server = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  if (req.method === 'GET' && url.pathname === '/events') {
    const id = String(++pageSeq);
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    res.write(`event: ready\ndata: ${JSON.stringify({ page: id })}\n\n`);
    streams.set(id, { res, events: new Set() });
    req.on('close', () => streams.delete(id));
    return;
  }
  if (req.method === 'POST' && url.pathname.startsWith('/ipc/')) {
    const name = decodeURIComponent(url.pathname.slice(5));
    let body = '';
    for await (const c of req) body += c;
    const args = body ? JSON.parse(body) : {};
    const reply = (code, v) => { res.writeHead(code, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(v)); };
    if (name === 'plugin:event|listen') { streams.get(req.headers['x-kestrune-page'])?.events.add(args.event); return reply(200, args.handler); }
    if (name === 'plugin:event|unlisten') return reply(200, null);
    const h = handlers[name];
    if (!h) return reply(500, `Command ${name} not found`);
    try { return reply(200, await h(args)); } catch (e) { return reply(500, String(e)); }
  }
  const path = join(dist, url.pathname === '/' ? 'index.html' : url.pathname);
  const file = existsSync(path) && !path.endsWith('/') ? path : join(dist, 'index.html');
  res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
server.listen(port, '127.0.0.1', () => console.log(`http://127.0.0.1:${server.address().port}/`));
