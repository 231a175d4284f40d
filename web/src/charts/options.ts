// ECharts options built from the answers. Kept free of ECharts itself so that
// they can be tested, and so the library loads only with the first chart.
// Tooltip formatters return HTML: every name goes through escapeHtml.
import type { AgentBenchmark, Bucket, BenchmarkSummary, NamedModelStat, NamedToolStat, Overview, Step, TurnDetail } from '../ipc/types';
import { escapeHtml } from '../escape';
import { formatCost, formatDuration, formatDurationTick, formatInt, formatTokens, unitName, DASH } from '../format';
import { AGENT_NAME, namedWithRaw, STEP_KIND_NAME, STEP_STATUS_NAME, T } from '../texts';

export type Option = Record<string, unknown>;

export const BUCKET_COLOR: Record<Bucket | 'toolOnly', string> = {
  model: '#4e79a7',
  tool: '#f28e2b',
  toolOnly: '#f28e2b',
  interaction: '#e15759',
  other: '#9c9c9c',
};

export interface SplitPart {
  key: 'model' | 'toolOnly' | 'interaction' | 'other';
  name: string;
  ms: number;
}

// 等待用户 is counted inside 工具 by the turn builder; stacking the tool time
// whole beside it would count that time twice. These four add up to the
// split time.
export function splitParts(o: { model_ms: number; tool_ms: number; interaction_ms: number; other_ms: number }): SplitPart[] {
  return [
    { key: 'model', name: T.bucket.model, ms: o.model_ms },
    { key: 'toolOnly', name: T.bucket.toolOnly, ms: o.tool_ms - o.interaction_ms },
    { key: 'interaction', name: T.bucket.interaction, ms: o.interaction_ms },
    { key: 'other', name: T.bucket.other, ms: o.other_ms },
  ];
}

// The one whole that every share of a split is taken of, in the text, the
// bar and its legend alike: the split's own buckets added up, which need not
// equal the turns' durations.
export function splitTotal(o: { model_ms: number; tool_ms: number; other_ms: number }): number {
  return Math.max(0, o.model_ms) + Math.max(0, o.tool_ms) + Math.max(0, o.other_ms);
}

// Steps a duration axis ticks at: 1, 2 and 5 of milliseconds and seconds,
// the usual parts of minutes and hours, then days.
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DURATION_STEPS = [
  1, 2, 5, 10, 20, 50, 100, 200, 500,
  SECOND, 2 * SECOND, 5 * SECOND, 10 * SECOND, 15 * SECOND, 30 * SECOND,
  MINUTE, 2 * MINUTE, 5 * MINUTE, 10 * MINUTE, 15 * MINUTE, 30 * MINUTE,
  HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR, 24 * HOUR, 48 * HOUR, 120 * HOUR, 240 * HOUR,
];

// The round step that puts about `ticks` ticks on an axis up to `max` ms.
export function durationStep(max: number, ticks = 5): number {
  const want = max / ticks;
  for (const step of DURATION_STEPS) if (step >= want) return step;
  const last = DURATION_STEPS[DURATION_STEPS.length - 1];
  return Math.ceil(want / last) * last;
}

// A duration axis with round ticks from the last tick at or below `min` (0
// unless a value lies before it) to the first at or past `max`; every
// duration axis of the page is one of these.
export function durationAxis(max: number, min = 0) {
  const lo = Math.min(0, min);
  const step = durationStep(Math.max(1, max - lo));
  return {
    type: 'value',
    min: Math.floor(lo / step) * step,
    max: Math.max(step, Math.ceil(max / step) * step),
    interval: step,
    axisLabel: { formatter: (v: number) => formatDurationTick(v) },
  };
}

// The ticks of a logarithmic duration axis: the powers of ten while they are
// round in their unit, then whole minutes and hours.
const LOG_DURATION_TICKS = [1, 10, 100, SECOND, 10 * SECOND, MINUTE, 10 * MINUTE, HOUR, 10 * HOUR, 100 * HOUR, 1000 * HOUR];

// A log axis over durations from `lo` to `hi` ms (both above 0), ticking at
// LOG_DURATION_TICKS: from the decade below `lo`, so that the shortest bar
// keeps a height, to the first tick at or past `hi`. Below 1 ms the floor
// has no tick of its own.
export function logDurationAxis(lo: number, hi: number) {
  const min = Math.pow(10, Math.floor(Math.log10(Math.max(1, lo))) - 1);
  const max = LOG_DURATION_TICKS.find((t) => t >= hi) ?? LOG_DURATION_TICKS[LOG_DURATION_TICKS.length - 1];
  const ticks = LOG_DURATION_TICKS.filter((t) => t >= min && t <= max);
  return {
    type: 'log',
    logBase: 10,
    min,
    max,
    axisTick: { customValues: ticks },
    axisLabel: { customValues: ticks, formatter: (v: number) => formatDurationTick(v) },
    splitLine: { show: true },
  };
}

// Models in the one order that the cost chart, the token chart and the table
// beside them share: by cost, the largest first; equal costs (or none) keep
// the answer's order.
export function modelOrder<M extends { cost: number | null }>(models: M[]): M[] {
  return [...models].sort((a, b) => (b.cost ?? 0) - (a.cost ?? 0));
}

function tipLine(name: string, value: string, color?: string): string {
  const dot = color ? `<span style="display:inline-block;width:8px;height:8px;border-radius:4px;background:${color};margin-right:6px"></span>` : '';
  return `<div>${dot}${escapeHtml(name)}：${escapeHtml(value)}</div>`;
}

interface TipParam {
  seriesName?: string;
  name?: string;
  value?: unknown;
  color?: string;
  dataIndex?: number;
  data?: unknown;
}

function asList(p: unknown): TipParam[] {
  return (Array.isArray(p) ? p : [p]) as TipParam[];
}

const baseGrid = { left: 8, right: 16, top: 28, bottom: 8, containLabel: true };

// The tooltip of a bar chart by rows: the row under the pointer, its name in
// bold, then its lines.
function rowTooltip<R>(rows: R[], name: (r: R) => string, lines: (r: R) => string) {
  return {
    trigger: 'axis',
    axisPointer: { type: 'shadow' },
    formatter: (p: unknown) => {
      const r = rows[asList(p)[0].dataIndex ?? 0];
      return `<div><b>${escapeHtml(name(r))}</b></div>` + lines(r);
    },
  };
}

// One category per model, its name cut to fit below its bars; the axis tells
// its labels' events, so that a cut name shows whole under the pointer.
function modelAxis(models: NamedModelStat[]) {
  return { type: 'category', data: models.map((m) => m.model), triggerEvent: true, axisLabel: { width: 90, overflow: 'truncate', interval: 0 } };
}

export function splitOption(o: Overview | { model_ms: number; tool_ms: number; interaction_ms: number; other_ms: number }): Option {
  const parts = splitParts(o);
  return {
    animation: false,
    grid: { ...baseGrid, top: 8 },
    tooltip: {
      trigger: 'item',
      formatter: (p: unknown) => {
        const x = asList(p)[0];
        return tipLine(String(x.seriesName), formatDuration(Number(x.value)), x.color);
      },
    },
    xAxis: durationAxis(splitTotal(o)),
    yAxis: { type: 'category', data: [T.overview.timeChart], show: false },
    series: parts.map((part) => ({
      type: 'bar',
      stack: 'split',
      name: part.name,
      data: [Math.max(0, part.ms)],
      itemStyle: { color: BUCKET_COLOR[part.key] },
      barWidth: 28,
    })),
  };
}

export function toolsOption(tools: NamedToolStat[]): Option {
  const top = tools.slice(0, 10).reverse();
  return {
    animation: false,
    grid: baseGrid,
    tooltip: rowTooltip(
      top,
      (t) => t.tool,
      (t) => tipLine(T.col.time, formatDuration(t.ms)) + tipLine(T.col.calls, formatInt(t.calls)) + tipLine(T.col.failures, formatInt(t.failures)),
    ),
    xAxis: durationAxis(Math.max(0, ...top.map((t) => t.ms ?? 0))),
    yAxis: { type: 'category', data: top.map((t) => t.tool), triggerEvent: true, axisLabel: { width: 120, overflow: 'truncate' } },
    series: [{ type: 'bar', name: T.col.time, data: top.map((t) => t.ms ?? 0), itemStyle: { color: BUCKET_COLOR.tool } }],
  };
}

// One bar per model of its cost, only when all costs share one unit: the
// back end's per-model cost carries no unit, and costs of two units are
// never put on one axis.
// The bars go by `modelOrder`.
export function modelCostOption(given: NamedModelStat[], unit: string): Option {
  const models = modelOrder(given);
  return {
    animation: false,
    grid: baseGrid,
    tooltip: rowTooltip(
      models,
      (m) => m.model,
      (m) => tipLine(T.col.cost, formatCost(m.cost ?? 0, unit)),
    ),
    xAxis: modelAxis(models),
    yAxis: { type: 'value', name: unitName(unit) },
    series: [{ type: 'bar', name: T.col.cost, data: models.map((m) => m.cost ?? 0), itemStyle: { color: '#59a14f' } }],
  };
}

export function modelTokensOption(given: NamedModelStat[]): Option {
  const models = modelOrder(given);
  return {
    animation: false,
    grid: { ...baseGrid, top: 32 },
    legend: { top: 0, data: [T.col.input, T.col.output] },
    tooltip: rowTooltip(
      models,
      (m) => m.model,
      (m) => tipLine(T.col.input, formatTokens(m.input_tokens)) + tipLine(T.col.output, formatTokens(m.output_tokens)),
    ),
    xAxis: modelAxis(models),
    yAxis: { type: 'value' },
    series: [
      { type: 'bar', name: T.col.input, data: models.map((m) => m.input_tokens ?? 0), itemStyle: { color: '#76b7b2' } },
      { type: 'bar', name: T.col.output, data: models.map((m) => m.output_tokens ?? 0), itemStyle: { color: '#edc948' } },
    ],
  };
}

export function distributionOption(o: Overview): Option {
  const cats = [T.col.min, T.col.p50, T.col.p90, T.col.max];
  // A bar of 0 ms would have no height on a log axis: it shows at 1 ms.
  const row = (d: Overview['turn_duration_ms']) => [d.min, d.p50, d.p90, d.max].map((v) => Math.max(1, v));
  const turns = row(o.turn_duration_ms);
  const steps = row(o.step_latency_ms);
  const values = [...turns, ...steps];
  return {
    animation: false,
    grid: { ...baseGrid, top: 32 },
    legend: { top: 0, data: [T.overview.turnDuration, T.overview.stepLatency] },
    tooltip: {
      trigger: 'axis',
      formatter: (p: unknown) =>
        asList(p)
          .map((x) => tipLine(String(x.seriesName), formatDuration(Number(x.value)), x.color))
          .join(''),
    },
    xAxis: { type: 'category', data: cats },
    yAxis: logDurationAxis(Math.min(...values), Math.max(...values)),
    series: [
      { type: 'bar', name: T.overview.turnDuration, data: turns, itemStyle: { color: '#4e79a7' } },
      { type: 'bar', name: T.overview.stepLatency, data: steps, itemStyle: { color: '#b07aa1' } },
    ],
  };
}

export interface WaterfallBar {
  step: Step;
  name: string;
  start: number;
  end: number;
}

// Each step is a bar ending at its time since the turn's start and
// `duration_ms` long.
export function waterfallBars(detail: TurnDetail): WaterfallBar[] {
  const t0 = detail.turn.started_ms;
  return detail.turn.steps.map((step) => {
    const end = step.at_ms - t0;
    const name = step.tool ?? step.model ?? STEP_KIND_NAME[step.kind] ?? step.kind;
    return { step, name, start: end - step.duration_ms, end };
  });
}

// A row names its step's kind before the tool or model, so that a model step
// that asked for a tool does not read as the tool's own call.
export function waterfallLabel(bar: WaterfallBar): string {
  const kind = STEP_KIND_NAME[bar.step.kind] ?? bar.step.kind;
  return bar.name === kind ? kind : `${kind} · ${bar.name}`;
}

export function stepTooltip(bar: WaterfallBar): string {
  const s = bar.step;
  const lines = [
    `<div><b>#${s.seq} ${escapeHtml(bar.name)}</b></div>`,
    tipLine(T.col.event, STEP_KIND_NAME[s.kind] ?? s.kind),
    tipLine(T.col.bucket, T.bucket[s.bucket] ?? s.bucket, BUCKET_COLOR[s.bucket]),
    tipLine(T.col.offset, `+${formatDuration(bar.end)}`),
    tipLine(T.col.interval, formatDuration(s.duration_ms)),
  ];
  if (s.status != null) lines.push(tipLine(T.col.status, namedWithRaw(STEP_STATUS_NAME, s.status)));
  if (s.usage) {
    const u = s.usage;
    lines.push(tipLine(T.col.usage, `${T.col.input} ${formatTokens(u.input_tokens)} / ${T.col.output} ${formatTokens(u.output_tokens)}`));
    if (u.cost !== null) lines.push(tipLine(T.col.cost, formatCost(u.cost, u.cost_unit)));
  }
  if (s.has_error) lines.push(tipLine(T.col.error, T.yes));
  return lines.join('');
}

// The rows of each step of the turn builder's count (`step_index` above 0):
// first and last row, in the order of the steps.
export function stepGroups(steps: Step[]): { index: number; first: number; last: number }[] {
  const groups: { index: number; first: number; last: number }[] = [];
  steps.forEach((s, i) => {
    if (s.step_index <= 0) return;
    const g = groups[groups.length - 1];
    if (g && g.index === s.step_index && g.last === i - 1) g.last = i;
    else groups.push({ index: s.step_index, first: i, last: i });
  });
  return groups;
}

export function waterfallOption(detail: TurnDetail): Option {
  const bars = waterfallBars(detail);
  const n = bars.length;
  // A category axis runs upwards: row i of the turn is category n - 1 - i,
  // so that the first step is at the top. (An inverted axis would do it too,
  // but puts the step bands one row off.)
  const up = <T>(list: T[]): T[] => [...list].reverse();
  const row = (i: number) => n - 1 - i;
  const labels = bars.map((b) => `#${b.step.seq} ${waterfallLabel(b)}`);
  // Every other step on a band, named at its right, so that the rows of
  // "步骤 N" are found as the summary counts them.
  const bands = stepGroups(detail.turn.steps).map((g, i) => [
    {
      yAxis: row(g.last),
      name: `${T.col.stepIndex} ${formatInt(g.index)}`,
      itemStyle: { color: i % 2 === 0 ? 'rgba(120, 120, 140, 0.12)' : 'rgba(120, 120, 140, 0.04)' },
    },
    { yAxis: row(g.first) },
  ]);
  return {
    animation: false,
    grid: { ...baseGrid, top: 8, right: 64 },
    tooltip: {
      trigger: 'item',
      formatter: (p: unknown) => {
        const x = asList(p)[0];
        const bar = bars[row(x.dataIndex ?? 0)];
        return bar ? stepTooltip(bar) : '';
      },
    },
    // Forty rows at a time, from the first.
    dataZoom: n > 40 ? [{ type: 'inside', yAxisIndex: 0, startValue: n - 40, endValue: n - 1 }, { type: 'slider', yAxisIndex: 0, width: 14, right: 0 }] : [],
    xAxis: durationAxis(Math.max(0, ...bars.map((b) => Math.max(b.start, b.end))), Math.min(0, ...bars.map((b) => Math.min(b.start, b.end)))),
    yAxis: { type: 'category', data: up(labels), triggerEvent: true, axisLabel: { width: 180, overflow: 'truncate' } },
    series: [
      {
        type: 'bar',
        stack: 'w',
        silent: true,
        itemStyle: { color: 'transparent' },
        data: up(bars.map((b) => Math.min(b.start, b.end))),
        tooltip: { show: false },
        markArea: {
          silent: true,
          label: { position: 'right', color: '#6b6b76', fontSize: 11, distance: 6 },
          data: bands,
        },
      },
      {
        type: 'bar',
        stack: 'w',
        name: T.turn.waterfall,
        barMaxWidth: 14,
        data: up(
          bars.map((b) => ({
            value: Math.max(0, Math.abs(b.end - b.start)),
            itemStyle: { color: BUCKET_COLOR[b.step.bucket], borderColor: b.step.has_error ? '#d00' : undefined, borderWidth: b.step.has_error ? 1 : 0 },
          })),
        ),
      },
    ],
  };
}

export function waterfallHeight(detail: TurnDetail): number {
  return Math.min(40, Math.max(1, detail.turn.steps.length)) * 20 + 60;
}

// Mean duration per agent and label.
export function benchmarkOption(list: BenchmarkSummary[]): Option {
  const agents = (['workbuddy', 'qwenwork', 'doubaowork'] as const).filter((a) => list.some((b) => b.agents.some((x) => x.agent === a)));
  const find = (b: BenchmarkSummary, a: string): AgentBenchmark | undefined => b.agents.find((x) => x.agent === a);
  return {
    animation: false,
    grid: { ...baseGrid, top: 32 },
    legend: { top: 0, data: agents.map((a) => AGENT_NAME[a]) },
    tooltip: {
      trigger: 'axis',
      axisPointer: { type: 'shadow' },
      formatter: (p: unknown) => {
        const items = asList(p);
        const b = list[items[0]?.dataIndex ?? 0];
        if (!b) return '';
        return (
          `<div><b>${escapeHtml(b.label)}</b></div>` +
          items
            .map((x) => {
              const agent = agents.find((a) => AGENT_NAME[a] === x.seriesName);
              const ab = agent ? find(b, agent) : undefined;
              return tipLine(String(x.seriesName), ab ? `${formatDuration(ab.avg_duration_ms)}（${formatInt(ab.runs)}）` : DASH, x.color);
            })
            .join('')
        );
      },
    },
    xAxis: { type: 'category', data: list.map((b) => b.label), triggerEvent: true, axisLabel: { width: 100, overflow: 'truncate', interval: 0 } },
    yAxis: durationAxis(Math.max(0, ...list.flatMap((b) => agents.map((a) => find(b, a)?.avg_duration_ms ?? 0)))),
    series: agents.map((a, i) => ({
      type: 'bar',
      name: AGENT_NAME[a],
      data: list.map((b) => find(b, a)?.avg_duration_ms ?? null),
      itemStyle: { color: ['#4e79a7', '#f28e2b', '#59a14f'][i] },
    })),
  };
}

export function contextParts(ctx: NonNullable<TurnDetail['turn']['context']>): { name: string; value: number }[] {
  const keys = ['system_prompt_tokens', 'conversation_tokens', 'tools_tokens', 'mcp_tokens', 'skills_tokens'] as const;
  const parts = keys
    .filter((k) => ctx[k] !== null && ctx[k]! > 0)
    .map((k) => ({ name: T.task.contextParts[k], value: ctx[k]! }));
  const known = parts.reduce((s, p) => s + p.value, 0);
  if (ctx.total_tokens !== null && ctx.total_tokens > known) parts.push({ name: T.task.contextOther, value: ctx.total_tokens - known });
  return parts;
}
