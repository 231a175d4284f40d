import { useMemo } from 'preact/hooks';
import { useApp } from '../context';
import { invoke } from '../ipc';
import type { Step, TurnDetail } from '../ipc/types';
import { countsText, DASH, formatCost, formatDuration, formatInt, formatLocalTime, formatTokens, share, unitName } from '../format';
import { AGENT_NAME, END_REASON_NAME, named, namedWithRaw, SOURCE_NAME, STEP_KIND_NAME, STEP_STATUS_NAME, T } from '../texts';
import { backHash, currentQuery } from '../route';
import { Chart } from '../charts/Chart';
import { BUCKET_COLOR, splitTotal, stepGroups, waterfallHeight, waterfallOption } from '../charts/options';
import { ExportBar, KeyValues, LabelEditor, Section } from '../components/common';
import { Empty, Loaded, Skeleton, useLoad } from '../components/load';
import { SplitBar } from '../components/bars';
import { StatsTables } from '../components/StatsTables';

function figures(d: TurnDetail): [string, string][] {
  const t = d.turn;
  const span = t.ended_ms - t.started_ms;
  const rows: [string, string][] = [];
  if (d.session_title !== undefined) rows.push([T.col.title, d.session_title]);
  rows.push([T.turn.session, d.session_id]);
  rows.push([T.turn.start, formatLocalTime(t.started_ms)]);
  rows.push([T.turn.duration, `${formatDuration(span)}（${T.turn.sourceOf}：${SOURCE_NAME[t.duration_source]}）`]);
  rows.push([T.turn.endReason, t.end_reason == null ? T.turn.noEndMarker : namedWithRaw(END_REASON_NAME, t.end_reason)]);
  rows.push([
    T.metric.split,
    t.split === 'missing'
      ? T.turn.splitMissing
      : `${T.bucket.model} ${formatDuration(t.model_ms)}（${share(t.model_ms, splitTotal(t))}） / ${T.bucket.tool} ${formatDuration(t.tool_ms)}（${share(t.tool_ms, splitTotal(t))}，${T.bucket.interaction} ${formatDuration(t.interaction_ms)}） / ${T.bucket.other} ${formatDuration(t.other_ms)}（${T.turn.sourceOf}：${SOURCE_NAME[t.split]}）`,
  ]);
  rows.push([T.turn.counts, countsText(t)]);
  const u = t.usage;
  rows.push([T.turn.tokens, T.turn.tokenLine(formatTokens(u.input_tokens), formatTokens(u.cached_tokens), formatTokens(u.output_tokens), formatTokens(u.reasoning_tokens))]);
  if (u.cost !== null) rows.push([T.turn.cost, formatCost(u.cost, u.cost_unit)]);
  else if (d.session_cost !== null) {
    const [unit, amount] = d.session_cost;
    rows.push([T.turn.sessionCost, (amount === null ? `${DASH} ${unitName(unit)}`.trimEnd() : formatCost(amount, unit)) + T.turn.sessionCostNote]);
  }
  if (d.session_context_tokens !== null) rows.push([T.turn.sessionContext, `${formatTokens(d.session_context_tokens)} Token`]);
  return rows;
}

// The steps in stored order, all of them: the page scrolls, not the table.
// Each step of the turn builder's count spans its rows in the 步骤 column, on
// the same bands as the waterfall, so that the summary's "步骤 N" is found.
function StepsTable({ steps, t0 }: { steps: Step[]; t0: number }) {
  const groups = stepGroups(steps);
  const groupAt = new Map(groups.map((g, i) => [g.first, { ...g, band: i % 2 }]));
  const bandOf = new Map<number, number>();
  groups.forEach((g, i) => {
    for (let r = g.first; r <= g.last; r++) bandOf.set(r, i % 2);
  });
  return (
    <div class="table-scroll">
      <table class="numbers wide steps">
        <thead>
          <tr>
            <th class="step-cell">{T.col.stepIndex}</th>
            <th>{T.col.seq}</th>
            <th>{T.col.offset}</th>
            <th class="text">{T.col.event}</th>
            <th class="text">{T.col.bucket}</th>
            <th>{T.col.interval}</th>
            <th class="text">{T.col.toolOrModel}</th>
            <th class="text">{T.col.status}</th>
            <th>{T.col.output}</th>
            <th>{T.col.error}</th>
          </tr>
        </thead>
        <tbody>
          {steps.map((s, i) => {
            const g = groupAt.get(i);
            const band = bandOf.get(i);
            const status = s.status == null ? null : named(STEP_STATUS_NAME, s.status);
            return (
              <tr key={s.seq} class={band === undefined ? undefined : band === 0 ? 'band-a' : 'band-b'}>
                {g ? (
                  <td class="step-cell" rowSpan={g.last - g.first + 1}>
                    {formatInt(g.index)}
                  </td>
                ) : band === undefined ? (
                  <td />
                ) : null}
                <td>{formatInt(s.seq)}</td>
                <td>+{formatDuration(s.at_ms - t0)}</td>
                <td class="text">{STEP_KIND_NAME[s.kind] ?? s.kind}</td>
                <td class="text">
                  <span class="swatch" style={{ background: BUCKET_COLOR[s.bucket] }} />
                  {T.bucket[s.bucket]}
                </td>
                <td>{formatDuration(s.duration_ms)}</td>
                <td class="text">{s.tool ?? s.model ?? ''}</td>
                <td class="text" title={status?.title}>
                  {status?.text ?? ''}
                </td>
                <td>{s.usage ? formatTokens(s.usage.output_tokens) : ''}</td>
                <td>{s.has_error ? '✕' : ''}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function TurnBody({ d, labels, id }: { d: TurnDetail; labels: string[]; id: number }) {
  const t = d.turn;
  const option = useMemo(() => waterfallOption(d), [d]);
  return (
    <>
      <h1 class="detail-title">{T.turn.heading(AGENT_NAME[d.agent], formatInt(t.ordinal + 1), d.session_kind === 'subagent')}</h1>
      <KeyValues rows={figures(d)} />
      <ExportBar make={(format) => invoke('export_turn', { id, format })} filename={(format) => `kestrune-turn-${id}.${format === 'csv' ? 'csv' : 'md'}`} />
      <Section title={T.turn.waterfall}>
        {t.split !== 'missing' && <SplitBar o={t} />}
        {t.steps.length === 0 ? <p class="muted">{T.turn.noSteps}</p> : <Chart option={option} height={waterfallHeight(d)} label={T.turn.waterfall} />}
      </Section>
      {t.steps.length > 0 && (
        <Section title={T.turn.stepsTable}>
          <StepsTable steps={t.steps} t0={t.started_ms} />
        </Section>
      )}
      <StatsTables tools={t.tool_stats} models={t.model_stats} splitMissing={t.split === 'missing'} />
      <Section title={T.label.title}>
        <LabelEditor current={d.benchmark_label} suggestions={labels} save={(label) => invoke('set_benchmark', { id, label })} />
      </Section>
    </>
  );
}

export function TurnScreen({ id }: { id: number }) {
  const { reloadTick } = useApp();
  const [load, retry] = useLoad(
    async () => {
      const [detail, labels] = await Promise.all([invoke('turn', { id }), invoke('benchmark_labels').catch(() => [] as string[])]);
      return { detail, labels };
    },
    [id],
    reloadTick,
  );
  const back = backHash('turn', currentQuery());
  return (
    <div class="screen">
      <div class="screen-head">
        <a class="back" href={back}>
          ← {T.turn.back}
        </a>
      </div>
      <Loaded load={load} retry={retry} skeleton={<Skeleton rows={12} />}>
        {({ detail, labels }) => (detail === null ? <Empty>{T.turn.notFound}</Empty> : <TurnBody d={detail} labels={labels} id={id} />)}
      </Loaded>
    </div>
  );
}
