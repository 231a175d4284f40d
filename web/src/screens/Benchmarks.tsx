import { useMemo } from 'preact/hooks';
import { useApp } from '../context';
import { invoke } from '../ipc';
import type { BenchmarkSummary } from '../ipc/types';
import { costByUnitText, DASH, formatDuration, formatInt, formatTokens } from '../format';
import { AGENT_NAME, SOURCE_NAME, T } from '../texts';
import { Chart } from '../charts/Chart';
import { benchmarkOption } from '../charts/options';
import { Empty, Loaded, Skeleton, useLoad } from '../components/load';
import { Section } from '../components/common';

const COLS: [string, (a: BenchmarkSummary['agents'][number]) => string][] = [
  [T.col.runs, (a) => formatInt(a.runs)],
  [`${T.col.duration} ${T.col.min}`, (a) => formatDuration(a.duration_ms.min)],
  [`${T.col.duration} ${T.col.p50}`, (a) => formatDuration(a.duration_ms.p50)],
  [`${T.col.duration} ${T.col.p90}`, (a) => formatDuration(a.duration_ms.p90)],
  [`${T.col.duration} ${T.col.max}`, (a) => formatDuration(a.duration_ms.max)],
  [T.benchmarks.avg, (a) => formatDuration(a.avg_duration_ms)],
  [T.benchmarks.durationSource, (a) => SOURCE_NAME[a.duration_source]],
  [T.benchmarks.splitRuns, (a) => formatInt(a.split_runs)],
  [T.metric.split, (a) => (a.split_runs > 0 ? formatDuration(a.split_ms) : DASH)],
  [T.bucket.model, (a) => (a.split_runs > 0 ? formatDuration(a.model_ms) : DASH)],
  [T.bucket.tool, (a) => (a.split_runs > 0 ? formatDuration(a.tool_ms) : DASH)],
  [T.bucket.interaction, (a) => (a.split_runs > 0 ? formatDuration(a.interaction_ms) : DASH)],
  [T.col.calls, (a) => formatInt(a.tool_calls)],
  [T.col.failures, (a) => formatInt(a.tool_failures)],
  [T.col.modelErrors, (a) => formatInt(a.model_errors)],
  [T.benchmarks.outputTokens, (a) => formatTokens(a.output_tokens)],
  [T.col.cost, (a) => costByUnitText(a.cost_by_unit) || DASH],
  [T.benchmarks.sessionCost, (a) => costByUnitText(a.session_cost_by_unit).trim() || DASH],
];

export function BenchmarksScreen() {
  const { reloadTick } = useApp();
  const [load, retry] = useLoad(
    async () => {
      const [list, labels] = await Promise.all([invoke('benchmarks'), invoke('benchmark_labels')]);
      return { list, labels };
    },
    [],
    reloadTick,
  );
  return (
    <div class="screen">
      <div class="screen-head">
        <h1>{T.benchmarks.title}</h1>
      </div>
      <Loaded load={load} retry={retry} skeleton={<Skeleton rows={8} />}>
        {({ list, labels }) => <Body list={list} labels={labels} />}
      </Loaded>
    </div>
  );
}

function Body({ list, labels }: { list: BenchmarkSummary[]; labels: string[] }) {
  const option = useMemo(() => benchmarkOption(list), [list]);
  const withRuns = new Set(list.map((b) => b.label));
  const without = labels.filter((l) => !withRuns.has(l));
  if (list.length === 0 && labels.length === 0) return <Empty>{T.benchmarks.none}</Empty>;
  return (
    <>
      {list.length > 0 && (
        <Section title={T.benchmarks.compare}>
          <Chart option={option} height={240} label={T.benchmarks.compare} />
        </Section>
      )}
      {list.map((b) => (
        <Section key={b.label} title={`${b.label}（${formatInt(b.total_runs)}）`}>
          <table class="numbers bench">
            <thead>
              <tr>
                <th />
                {b.agents.map((a) => (
                  <th key={a.agent}>{AGENT_NAME[a.agent]}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {COLS.map(([name, f]) => (
                <tr key={name}>
                  <th>{name}</th>
                  {b.agents.map((a) => (
                    <td key={a.agent}>{f(a)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </Section>
      ))}
      {without.map((l) => (
        <Section key={l} title={l}>
          <p class="muted">{T.benchmarks.noRuns}</p>
        </Section>
      ))}
    </>
  );
}
