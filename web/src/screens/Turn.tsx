import { useCallback, useMemo, useState } from 'preact/hooks';
import { useApp } from '../context';
import { invoke } from '../ipc';
import type { Step, TurnDetail } from '../ipc/types';
import { DASH, fixed, formatDuration, formatLocalTime, formatTokens, share } from '../format';
import { AGENT_NAME, END_REASON_NAME, named, namedWithRaw, SOURCE_NAME, STEP_KIND_NAME, STEP_STATUS_NAME, T } from '../texts';
import { routeHash, withoutFrom } from '../route';
import { Chart } from '../charts/Chart';
import { BUCKET_COLOR, splitTotal, waterfallHeight, waterfallOption } from '../charts/options';
import { ExportBar, KeyValues, LabelEditor, Section } from '../components/common';
import { Empty, Loaded, Skeleton, useLoad } from '../components/load';
import { VirtualList } from '../components/VirtualList';
import { SplitBar, StatsTables } from './Tasks';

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
  rows.push([T.turn.counts, `${t.step_count} / ${t.tool_call_count}（${t.tool_fail_count}） / ${t.model_error_count}`]);
  const u = t.usage;
  rows.push([T.turn.tokens, T.turn.tokenLine(formatTokens(u.input_tokens), formatTokens(u.cached_tokens), formatTokens(u.output_tokens), formatTokens(u.reasoning_tokens))]);
  if (u.cost !== null) rows.push([T.turn.cost, `${fixed(u.cost, 2)} ${u.cost_unit ?? ''}`.trimEnd()]);
  else if (d.session_cost !== null) rows.push([T.turn.sessionCost, `${d.session_cost[1] === null ? DASH : fixed(d.session_cost[1], 2)} ${d.session_cost[0]}`.trimEnd() + T.turn.sessionCostNote]);
  if (d.session_context_tokens !== null) rows.push([T.turn.sessionContext, `${formatTokens(d.session_context_tokens)} Token`]);
  return rows;
}

function StepCells({ s, t0 }: { s: Step; t0: number }) {
  return (
    <>
      <span class="c-seq">{s.seq}</span>
      <span class="c-num">+{formatDuration(s.at_ms - t0)}</span>
      <span class="c-kind">{STEP_KIND_NAME[s.kind] ?? s.kind}</span>
      <span class="c-kind">
        <span class="swatch" style={{ background: BUCKET_COLOR[s.bucket] }} />
        {T.bucket[s.bucket]}
      </span>
      <span class="c-num">{formatDuration(s.duration_ms)}</span>
      <span class="c-title">{s.tool ?? s.model ?? ''}</span>
      <span class="c-kind" title={s.status == null ? undefined : named(STEP_STATUS_NAME, s.status).title}>
        {s.status == null ? '' : named(STEP_STATUS_NAME, s.status).text}
      </span>
      <span class="c-num">{s.usage ? formatTokens(s.usage.output_tokens) : ''}</span>
      <span class="c-seq">{s.has_error ? '✕' : ''}</span>
    </>
  );
}

function StepHeader() {
  return (
    <>
      <span class="c-seq">{T.col.seq}</span>
      <span class="c-num">{T.col.offset}</span>
      <span class="c-kind">{T.col.event}</span>
      <span class="c-kind">{T.col.bucket}</span>
      <span class="c-num">{T.col.interval}</span>
      <span class="c-title">{T.col.toolOrModel}</span>
      <span class="c-kind">{T.col.status}</span>
      <span class="c-num">{T.col.output}</span>
      <span class="c-seq">{T.col.error}</span>
    </>
  );
}

function TurnBody({ d, labels, id }: { d: TurnDetail; labels: string[]; id: number }) {
  const t = d.turn;
  const option = useMemo(() => waterfallOption(d), [d]);
  const [selected, setSelected] = useState<string | number | null>(null);
  const render = useCallback((s: Step) => <StepCells s={s} t0={t.started_ms} />, [t.started_ms]);
  return (
    <>
      <h1 class="detail-title">{T.turn.heading(AGENT_NAME[d.agent], t.ordinal + 1, d.session_kind === 'subagent')}</h1>
      <KeyValues rows={figures(d)} />
      <ExportBar make={(format) => invoke('export_turn', { id, format })} filename={(format) => `kestrune-turn-${id}.${format === 'csv' ? 'csv' : 'md'}`} />
      <Section title={T.turn.waterfall}>
        {t.split !== 'missing' && <SplitBar o={t} />}
        {t.steps.length === 0 ? <p class="muted">{T.turn.noSteps}</p> : <Chart option={option} height={waterfallHeight(d)} label={T.turn.waterfall} />}
      </Section>
      {t.steps.length > 0 && (
        <Section title={T.turn.stepsTable}>
          <div class="inner-list" style={{ height: `${Math.min(t.steps.length, 12) * 28 + 30}px` }}>
            <VirtualList items={t.steps} rowHeight={28} label={T.turn.stepsTable} keyOf={(s) => s.seq} selectedKey={selected} onSelect={setSelected} onOpen={() => undefined} render={render} header={<StepHeader />} />
          </div>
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
  const q = new URLSearchParams(location.hash.split('?')[1] ?? '');
  const from = q.get('from');
  const back = from !== null && /^\d+$/.test(from) ? routeHash('task', Number(from), withoutFrom(q)) : routeHash('turns', null, withoutFrom(q));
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
