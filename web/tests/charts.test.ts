import { describe, expect, it } from 'vitest';
import { benchmarkOption, distributionOption, durationStep, modelCostOption, splitOption, splitParts, splitTotal, stepTooltip, toolsOption, waterfallBars, waterfallLabel } from '../src/charts/options';
import type { BenchmarkSummary, NamedToolStat, Overview, TurnDetail } from '../src/ipc/types';

const evil = '<img src=x onerror=alert(1)>';

type Formatter = (p: unknown) => string;
const formatterOf = (opt: Record<string, unknown>) => (opt.tooltip as { formatter: Formatter }).formatter;

describe('tooltips show texts as text', () => {
  it('escapes a tool name in the tools chart', () => {
    const tools: NamedToolStat[] = [{ tool: evil, calls: 1, failures: 0, ms: 10 }];
    const html = formatterOf(toolsOption(tools))([{ dataIndex: 0, seriesName: '耗时' }]);
    expect(html).not.toContain('<img');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
  });

  it('escapes a label (a title the user typed) in the benchmark chart', () => {
    const list: BenchmarkSummary[] = [
      {
        label: evil,
        total_runs: 1,
        agents: [
          {
            agent: 'workbuddy', runs: 1, duration_ms: { count: 1, min: 5, p50: 5, p90: 5, max: 5 }, avg_duration_ms: 5,
            duration_source: 'inferred', split_runs: 0, split_ms: 0, model_ms: 0, tool_ms: 0, interaction_ms: 0,
            tool_calls: 0, tool_failures: 0, model_errors: 0, output_tokens: null, cost_by_unit: {}, session_cost_by_unit: {},
          },
        ],
      },
    ];
    const html = formatterOf(benchmarkOption(list))([{ dataIndex: 0, seriesName: 'WorkBuddy' }]);
    expect(html).not.toContain('<img');
    expect(html).toContain('&lt;img');
  });

  it('escapes a step\'s tool, status and unit in the waterfall', () => {
    const detail = {
      turn: {
        started_ms: 1000,
        steps: [
          { seq: 1, at_ms: 1500, kind: 'tool_result', bucket: 'tool', duration_ms: 300, tool: evil, status: '<b>x</b>', step_index: 1, is_step_start: false, has_error: true,
            usage: { input_tokens: null, output_tokens: 3, cached_tokens: null, reasoning_tokens: null, cost: 1, cost_unit: '<i>u</i>' } },
        ],
      },
    } as unknown as TurnDetail;
    const [bar] = waterfallBars(detail);
    expect(bar).toMatchObject({ start: 200, end: 500, name: evil });
    const html = stepTooltip(bar);
    expect(html).not.toMatch(/<img|<b>x|<i>u/);
    expect(html).toContain('&lt;b&gt;x&lt;/b&gt;');
  });
});

describe('the time split', () => {
  it('stacks tool time without the waiting inside it, adding up to the split time', () => {
    const o = { model_ms: 400, tool_ms: 500, interaction_ms: 200, other_ms: 100 };
    const parts = splitParts(o);
    expect(parts.map((p) => [p.name, p.ms])).toEqual([
      ['模型', 400],
      ['工具（不含等待用户）', 300],
      ['等待用户', 200],
      ['收尾', 100],
    ]);
    expect(parts.reduce((s, p) => s + p.ms, 0)).toBe(1000);
  });
});

describe('the cost by model', () => {
  it('puts the bars by cost, the largest first', () => {
    const models = [
      { model: 'a', steps: 1, ms: 1, input_tokens: 0, output_tokens: 0, cost: 2 },
      { model: 'b', steps: 1, ms: 1, input_tokens: 0, output_tokens: 0, cost: 9.5 },
      { model: 'c', steps: 1, ms: 1, input_tokens: 0, output_tokens: 0, cost: 4 },
    ];
    const opt = modelCostOption(models as never, 'USD') as { xAxis: { data: string[] }; series: { data: number[] }[] };
    expect(opt.xAxis.data).toEqual(['b', 'c', 'a']);
    expect(opt.series[0].data).toEqual([9.5, 4, 2]);
    expect(formatterOf(opt as never)([{ dataIndex: 0 }])).toContain('9.50 USD');
  });
});

describe('one whole for every share of a split', () => {
  it('is the buckets added up, so the parts fill the bar and the text agrees with it', () => {
    // A turn of 70 s whose buckets add up to 75 s: shares are of the 75.
    const t = { model_ms: 40_000, tool_ms: 30_000, interaction_ms: 10_000, other_ms: 5_000 };
    expect(splitTotal(t)).toBe(75_000);
    const parts = splitParts(t);
    expect(parts.reduce((s, p) => s + p.ms, 0)).toBe(splitTotal(t));
    const opt = splitOption(t) as { xAxis: { max: number; interval: number } };
    expect(opt.xAxis.max).toBeGreaterThanOrEqual(75_000);
  });
});

describe('the waterfall rows', () => {
  it('name the step kind before the tool or model', () => {
    const detail = {
      turn: {
        started_ms: 0,
        steps: [
          { seq: 0, at_ms: 10, kind: 'model_output', bucket: 'model', duration_ms: 10, tool: 'Write', step_index: 0, is_step_start: true, has_error: false },
          { seq: 1, at_ms: 20, kind: 'tool_result', bucket: 'tool', duration_ms: 10, tool: 'Write', step_index: 0, is_step_start: false, has_error: false },
          { seq: 2, at_ms: 30, kind: 'model_output', bucket: 'model', duration_ms: 10, step_index: 1, is_step_start: true, has_error: false },
        ],
      },
    } as unknown as TurnDetail;
    const labels = waterfallBars(detail).map(waterfallLabel);
    expect(labels[0]).not.toBe(labels[1]);
    expect(labels[0].endsWith(' · Write')).toBe(true);
    expect(labels[2]).not.toContain('·');
  });
});

describe('duration axes', () => {
  it.each([
    [75_000, 15_000],          // 75 s: ticks every 15 s
    [4_000_000, 15 * 60_000],  // 1.1 h: every 15 min, not 16.7 min
    [7_000_000, 30 * 60_000],
    [900, 200],
    [3, 1],
  ])('%d ms ticks every %d ms', (max, step) => {
    expect(durationStep(max)).toBe(step);
  });

  it('keeps the shortest bar above the log floor', () => {
    const o = { turn_duration_ms: { count: 2, min: 1000, p50: 2000, p90: 5000, max: 9000 },
      step_latency_ms: { count: 0, min: 0, p50: 0, p90: 0, max: 0 } } as unknown as Overview;
    const opt = distributionOption(o) as { yAxis: { min: (v: { min: number }) => number } };
    expect(opt.yAxis.min({ min: 1000 })).toBeLessThan(1000);
    expect(opt.yAxis.min({ min: 1 })).toBeLessThan(1);
  });
});
