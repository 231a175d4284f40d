import { describe, expect, it } from 'vitest';
import { benchmarkOption, distributionOption, durationAxis, durationStep, logDurationAxis, modelCostOption, modelTokensOption, splitOption, splitParts, splitTotal, stepGroups, stepTooltip, toolsOption, waterfallBars, waterfallLabel, waterfallOption } from '../src/charts/options';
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
      step_latency_ms: { count: 2, min: 20, p50: 30, p90: 40, max: 50 } } as unknown as Overview;
    const opt = distributionOption(o) as { yAxis: { min: number; max: number }; series: { data: number[] }[] };
    const values = opt.series.flatMap((x) => x.data);
    expect(opt.yAxis.min).toBeLessThan(Math.min(...values));
    expect(opt.yAxis.max).toBeGreaterThanOrEqual(Math.max(...values));
    // A figure of 0 ms (no step) still stands above the floor.
    const none = distributionOption({ ...o, step_latency_ms: { count: 0, min: 0, p50: 0, p90: 0, max: 0 } } as Overview) as typeof opt;
    expect(none.yAxis.min).toBeLessThan(Math.min(...none.series.flatMap((x) => x.data)));
  });
});

// Every text that an axis of durations writes: its ticks from min to max.
function tickTexts(axis: { min: number; max: number; interval: number; axisLabel: { formatter: (v: number) => string } }): string[] {
  const out: string[] = [];
  for (let v = axis.min; v <= axis.max; v += axis.interval) out.push(axis.axisLabel.formatter(v));
  return out;
}

// Whole numbers of each unit, largest first: no decimals, no unit twice.
const ROUND = /^(0|-?(\d[\d,]* 小时)?( ?\d+ 分)?( ?\d+ 秒)?( ?\d+ 毫秒)?)$/;

describe('the texts of a duration axis', () => {
  it.each([
    // max ms, the ticks it writes
    [3, ['0', '1 毫秒', '2 毫秒', '3 毫秒']],
    [900, ['0', '200 毫秒', '400 毫秒', '600 毫秒', '800 毫秒', '1 秒']],
    [2_600, ['0', '1 秒', '2 秒', '3 秒']],
    [7_000, ['0', '2 秒', '4 秒', '6 秒', '8 秒']],
    [100_000, ['0', '30 秒', '1 分', '1 分 30 秒', '2 分']],
    [75_000, ['0', '15 秒', '30 秒', '45 秒', '1 分', '1 分 15 秒']],
    [4_000_000, ['0', '15 分', '30 分', '45 分', '1 小时', '1 小时 15 分']],
    [7_000_000, ['0', '30 分', '1 小时', '1 小时 30 分', '2 小时']],
    [20 * 3_600_000, ['0', '6 小时', '12 小时', '18 小时', '24 小时']],
  ])('up to %d ms: %j', (max, texts) => {
    const axis = durationAxis(max);
    expect(tickTexts(axis)).toEqual(texts);
    expect(axis.max).toBeGreaterThanOrEqual(max);
  });

  it.each([1, 7, 45, 999, 1_500, 59_000, 61_000, 80_000, 599_000, 3_599_999, 3_600_001, 86_400_000, 500 * 3_600_000])(
    'ticks at round values only up to %d ms, at most seven of them',
    (max) => {
      const texts = tickTexts(durationAxis(max));
      expect(texts.length).toBeLessThanOrEqual(7);
      for (const t of texts) expect(t).toMatch(ROUND);
      expect(texts.join(' ')).not.toContain('.');
    },
  );

  it('starts before 0 when a bar does, on a round tick', () => {
    const axis = durationAxis(30_000, -4_000);
    expect(axis.min).toBeLessThan(-4_000 + 1);
    expect(Math.abs(axis.min % axis.interval)).toBe(0);
    expect(tickTexts(axis)[0]).toMatch(/^-\d+ 秒$/);
  });

  it.each([
    [1, 9_000, '1 毫秒', '10 秒'],
    [20, 9_000, '1 毫秒', '10 秒'],
    [1_000, 100_000, '100 毫秒', '10 分'],
    [30_000, 5_000_000, '1 秒', '10 小时'],
  ])('a log axis from %d to %d ms reads %s to %s, all round', (lo, hi, first, last) => {
    const axis = logDurationAxis(lo, hi);
    const texts = axis.axisLabel.customValues.map((v) => axis.axisLabel.formatter(v));
    expect(texts[0]).toBe(first);
    expect(texts[texts.length - 1]).toBe(last);
    for (const t of texts) expect(t).toMatch(ROUND);
    expect(axis.min).toBeLessThan(lo);
    expect(axis.max).toBeGreaterThanOrEqual(hi);
  });
});

describe('the steps of a turn', () => {
  const step = (seq: number, at: number, dur: number, index: number, kind = 'model_output') =>
    ({ seq, at_ms: at, kind, bucket: kind === 'tool_result' ? 'tool' : 'model', duration_ms: dur, step_index: index, is_step_start: kind !== 'tool_result', has_error: false });
  const detail = {
    turn: {
      started_ms: 0,
      steps: [step(0, 0, 0, 0, 'user_prompt'), step(1, 20_000, 20_000, 1), step(2, 45_000, 25_000, 1, 'tool_result'), step(3, 80_000, 35_000, 2), step(4, 95_000, 15_000, 3)],
    },
  } as unknown as TurnDetail;

  it('are found as the summary counts them: one group of rows per step index', () => {
    expect(stepGroups(detail.turn.steps)).toEqual([
      { index: 1, first: 1, last: 2 },
      { index: 2, first: 3, last: 3 },
      { index: 3, first: 4, last: 4 },
    ]);
  });

  it('show as bands on the waterfall, named 步骤 N, over a round time axis', () => {
    const opt = waterfallOption(detail) as unknown as {
      xAxis: Parameters<typeof tickTexts>[0];
      yAxis: { data: string[] };
      series: { markArea?: { data: [{ yAxis: number; name: string }, { yAxis: number }][] } }[];
    };
    // The axis runs upwards: the turn's first row is its last category.
    const rows = opt.yAxis.data;
    expect(rows[rows.length - 1]).toMatch(/^#0 /);
    const bands = opt.series[0].markArea!.data;
    expect(bands.map(([a, b]) => [a.name, rows[b.yAxis], rows[a.yAxis]])).toEqual([
      ['步骤 1', rows[3], rows[2]],
      ['步骤 2', rows[1], rows[1]],
      ['步骤 3', rows[0], rows[0]],
    ]);
    expect(rows[3]).toMatch(/^#1 /);
    expect(tickTexts(opt.xAxis)).toEqual(['0', '30 秒', '1 分', '1 分 30 秒', '2 分']);
  });
});

describe('one order for the model charts and their table', () => {
  it('puts the token bars in the cost bars\' order', () => {
    const models = [
      { model: 'a', steps: 1, ms: 1, input_tokens: 1, output_tokens: 1, cost: 2 },
      { model: 'b', steps: 1, ms: 1, input_tokens: 9, output_tokens: 9, cost: 9.5 },
      { model: 'c', steps: 1, ms: 1, input_tokens: 5, output_tokens: 5, cost: null },
    ];
    const cost = modelCostOption(models as never, 'credit') as { xAxis: { data: string[] }; yAxis: { name: string } };
    const tokens = modelTokensOption(models as never) as { xAxis: { data: string[] } };
    expect(tokens.xAxis.data).toEqual(cost.xAxis.data);
    expect(cost.xAxis.data).toEqual(['b', 'a', 'c']);
    expect(cost.yAxis.name).toBe('积分');
  });
});
