import { useMemo } from 'preact/hooks';
import { useApp } from '../context';
import { invoke } from '../ipc';
import type { Agent, Overview } from '../ipc/types';
import { AGENTS } from '../ipc/types';
import { periodFileTag, toTurnFilter } from '../period';
import { byteOrder, costByUnitText, DASH, formatCost, formatDate, formatDuration, formatInt, formatTokens, share } from '../format';
import { AGENT_NAME, END_REASON_NAME, named, T } from '../texts';
import { Chart } from '../charts/Chart';
import { distributionOption, modelCostOption, modelOrder, modelTokensOption, splitOption, splitParts, splitTotal, toolsOption, BUCKET_COLOR } from '../charts/options';
import { Card, ExportBar, ModelTable, Section, SourceBadge, ToolTable, WarningsTable } from '../components/common';
import { Empty, Loaded, Skeleton, useLoad } from '../components/load';
import { ScanButton } from '../components/ScanButton';

function cards(o: Overview) {
  const src = (k: string) => <SourceBadge source={o.sources[k]} />;
  const out: { title: string; badge: preact.ComponentChildren; value: string }[] = [
    { title: T.metric.sessionsTurns, badge: <SourceBadge source="none" />, value: `${formatInt(o.sessions)} ${T.metric.sessionsUnit} / ${formatInt(o.turns)} ${T.metric.turnsUnit}` },
    // Without a turn (or a session) these figures are absent, not zero.
    { title: T.metric.active, badge: src('active_time'), value: o.turns > 0 ? formatDuration(o.active_ms) : DASH },
    { title: T.metric.calendar, badge: src('calendar_span'), value: o.sessions > 0 ? `${formatDuration(o.calendar_ms)} / ${o.calendar_ms > 0 ? share(o.idle_ms, o.calendar_ms) : DASH}` : `${DASH} / ${DASH}` },
    {
      title: T.metric.split,
      badge: o.split_ms > 0 ? src('model_time') : <SourceBadge source="missing" />,
      value:
        o.split_ms > 0
          ? `${T.bucket.model} ${share(o.model_ms, splitTotal(o))} / ${T.bucket.tool} ${share(o.tool_ms, splitTotal(o))}（${T.bucket.interaction} ${share(o.interaction_ms, splitTotal(o))}）`
          : T.metric.splitNone,
    },
    {
      title: T.metric.turnDuration,
      badge: src('turn_duration'),
      // No turn: the figures are absent, not zero.
      value:
        o.turn_duration_ms.count > 0
          ? `${formatDuration(o.turn_duration_ms.p50)} / ${formatDuration(o.turn_duration_ms.p90)} / ${formatDuration(o.turn_duration_ms.max)}`
          : `${DASH} / ${DASH} / ${DASH}`,
    },
    {
      title: T.metric.stepLatency,
      badge: src('step_latency'),
      value:
        o.step_latency_ms.count > 0
          ? `${formatDuration(o.step_latency_ms.p50)} / ${formatDuration(o.step_latency_ms.p90)}（${formatInt(o.steps)} ${T.metric.stepsUnit}）`
          : `${DASH} / ${DASH}（${formatInt(o.steps)} ${T.metric.stepsUnit}）`,
    },
    { title: T.metric.calls, badge: <SourceBadge source="inferred" />, value: `${formatInt(o.tool_calls)} / ${formatInt(o.tool_failures)} / ${formatInt(o.model_errors)}` },
    { title: T.metric.tokens, badge: src('tokens'), value: `${formatTokens(o.input_tokens)} / ${formatTokens(o.output_tokens)}` },
    { title: T.metric.tokensCached, badge: src('tokens'), value: `${formatTokens(o.cached_tokens)} / ${formatTokens(o.reasoning_tokens)}` },
  ];
  const cost = costByUnitText(o.cost_by_unit);
  if (cost) out.push({ title: T.metric.cost, badge: src('cost'), value: cost });
  const sessionCost = costByUnitText(o.session_cost_by_unit).trim();
  if (sessionCost) out.push({ title: `${T.metric.sessionCost}（${T.metric.sessionsCount(formatInt(o.sessions_with_cost))}）`, badge: src('session_cost'), value: sessionCost });
  if (o.session_context_tokens !== null) out.push({ title: T.metric.sessionContext, badge: <SourceBadge source="reported" />, value: `${formatTokens(o.session_context_tokens)} Token` });
  return out;
}

// The end reasons, the most frequent first; equal counts by name.
function byCount(reasons: Record<string, number>): [string, number][] {
  return Object.entries(reasons).sort((a, b) => b[1] - a[1] || byteOrder(a[0], b[0]));
}

// Turns outside the chosen period, for an empty period to point at.
interface Elsewhere {
  period: string;
  total: number;
  showAll: () => void;
}

function AgentsWithoutData({ agents }: { agents: Agent[] }) {
  if (agents.length === 0) return null;
  return (
    <p class="agent-empty">
      {agents.map((a) => (
        <span key={a} class="chip">
          {AGENT_NAME[a]}：{T.state.agentNoData}
        </span>
      ))}
    </p>
  );
}

function Cards({ o }: { o: Overview }) {
  return (
    <div class="cards">
      {cards(o).map((c) => (
        <Card key={c.title} title={c.title} badge={c.badge}>
          <span class="card-value">{c.value}</span>
        </Card>
      ))}
    </div>
  );
}

// A period without turns: the whole history when there is one, the scan
// when the cache holds nothing at all.
function NoTurns({ elsewhere, cacheEmpty }: { elsewhere: Elsewhere | null; cacheEmpty: boolean }) {
  if (elsewhere)
    return (
      <Empty>
        <p>{T.state.periodEmptyButHistory(elsewhere.period, formatInt(elsewhere.total))}</p>
        <button type="button" class="primary" onClick={elsewhere.showAll}>
          {T.state.showAll}
        </button>
      </Empty>
    );
  // Nothing in the cache at all (after 清空本地库, or no data found): the way
  // to fill it is right here.
  if (cacheEmpty)
    return (
      <Empty>
        <p>{T.state.cacheEmpty}</p>
        <ScanButton />
      </Empty>
    );
  return <Empty>{T.state.emptyPeriod}</Empty>;
}

// Where the time went: the split, then the ten tools that took most.
function TimeSection({ o }: { o: Overview }) {
  const parts = splitParts(o);
  const splitOpt = useMemo(() => splitOption(o), [o]);
  const toolsOpt = useMemo(() => toolsOption(o.by_tool), [o]);
  return (
    <Section title={T.overview.timeChart}>
      {o.split_ms > 0 ? (
        <div class="chart-with-numbers">
          <Chart option={splitOpt} height={70} label={T.overview.timeChart} />
          <table class="numbers">
            <tbody>
              {parts.map((p) => (
                <tr key={p.key}>
                  <th>
                    <span class="swatch" style={{ background: BUCKET_COLOR[p.key] }} />
                    {p.name}
                  </th>
                  <td>{formatDuration(p.ms)}</td>
                  <td>{share(p.ms, splitTotal(o))}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : (
        <p class="muted">{T.metric.splitNone}</p>
      )}
      {o.by_tool.length > 0 && (
        <div class="chart-with-numbers">
          <Chart option={toolsOpt} height={Math.min(10, o.by_tool.length) * 26 + 40} label={T.overview.byTool} />
          <ToolTable rows={o.by_tool.slice(0, 10)} caption={T.overview.byTool} time={(ms) => (o.turns_without_split > 0 && !((ms ?? 0) > 0) ? DASH : formatDuration(ms))} />
        </div>
      )}
    </Section>
  );
}

// Cost and tokens by model, the two charts and the table in one order.
function ModelSection({ o }: { o: Overview }) {
  const units = Object.keys(o.cost_by_unit);
  const models = useMemo(() => modelOrder(o.by_model), [o]);
  const costOpt = useMemo(() => (units.length === 1 ? modelCostOption(models, units[0]) : null), [o]);
  const tokOpt = useMemo(() => modelTokensOption(models), [o]);
  if (models.length === 0) return null;
  return (
    <Section title={T.overview.byModel}>
      <div class="two">
        <div>
          <h4>{T.overview.costByModel}</h4>
          {costOpt ? <Chart option={costOpt} height={200} label={T.overview.costByModel} /> : <p class="muted">{units.length === 0 ? DASH : costByUnitText(o.cost_by_unit)}</p>}
        </div>
        <div>
          <h4>{T.overview.tokensByModel}</h4>
          <Chart option={tokOpt} height={200} label={T.overview.tokensByModel} />
        </div>
      </div>
      <ModelTable rows={models} wide cost={(m) => (m.cost !== null && m.cost > 0 ? formatCost(m.cost, units.length === 1 ? units[0] : null) : DASH)} />
    </Section>
  );
}

function DistributionSection({ o }: { o: Overview }) {
  const distOpt = useMemo(() => distributionOption(o), [o]);
  const rows = [
    [T.overview.turnDuration, o.turn_duration_ms],
    [T.overview.stepLatency, o.step_latency_ms],
  ] as const;
  return (
    <Section title={T.overview.distributions}>
      <div class="chart-with-numbers">
        <Chart option={distOpt} height={200} label={T.overview.distributions} />
        <table class="numbers">
          <thead>
            <tr>
              <th />
              <th>{T.col.min}</th>
              <th>{T.col.p50}</th>
              <th>{T.col.p90}</th>
              <th>{T.col.max}</th>
              <th>{T.col.count}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map(([name, d]) => (
              <tr key={name}>
                <th>{name}</th>
                <td>{d.count ? formatDuration(d.min) : DASH}</td>
                <td>{d.count ? formatDuration(d.p50) : DASH}</td>
                <td>{d.count ? formatDuration(d.p90) : DASH}</td>
                <td>{d.count ? formatDuration(d.max) : DASH}</td>
                <td>{formatInt(d.count)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Section>
  );
}

function EndReasonsAndWarnings({ o }: { o: Overview }) {
  return (
    <div class="two">
      <Section title={T.overview.endReasons}>
        {Object.keys(o.end_reasons).length === 0 ? (
          <p class="muted">{T.overview.noEndReasons}</p>
        ) : (
          <table class="numbers">
            <tbody>
              {byCount(o.end_reasons).map(([k, v]) => (
                <tr key={k}>
                  <th class="name" title={named(END_REASON_NAME, k).title}>
                    {named(END_REASON_NAME, k).text}
                  </th>
                  <td>{formatInt(v)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Section>
      <Section title={T.overview.warnings}>
        <WarningsTable warnings={o.warnings} />
      </Section>
    </div>
  );
}

function OverviewBody({ o, empty, elsewhere, cacheEmpty }: { o: Overview; empty: Agent[]; elsewhere: Elsewhere | null; cacheEmpty: boolean }) {
  return (
    <>
      <AgentsWithoutData agents={empty} />
      <Cards o={o} />
      {o.turns === 0 ? (
        <NoTurns elsewhere={elsewhere} cacheEmpty={cacheEmpty} />
      ) : (
        <>
          <TimeSection o={o} />
          <ModelSection o={o} />
          <DistributionSection o={o} />
        </>
      )}
      <EndReasonsAndWarnings o={o} />
    </>
  );
}

export function OverviewScreen() {
  const { filter, setFilter, now, reloadTick, scanned } = useApp();
  const turnFilter = useMemo(() => toTurnFilter(filter, now), [filter, now]);
  const key = JSON.stringify(turnFilter);
  const [load, retry] = useLoad(
    async () => {
      const agents = turnFilter.agents.length ? turnFilter.agents : [...AGENTS];
      // An agent has no data when it has no turn in any period, and the
      // whole history's count is what an empty period is told beside.
      const anyTime = { ...turnFilter, since_ms: null, until_ms: null };
      const [o, counts] = await Promise.all([
        invoke('overview', { filter: turnFilter }),
        Promise.all(agents.map((a) => invoke('count', { filter: { ...anyTime, agents: [a] } }))),
      ]);
      const total = counts.reduce((s, n) => s + n, 0);
      return { o, empty: agents.filter((_, i) => counts[i] === 0), total };
    },
    [key],
    reloadTick,
  );
  return (
    <div class="screen">
      <div class="screen-head">
        <h1>{T.nav.overview}</h1>
        <ExportBar
          make={(format) => invoke('export_overview', { filter: turnFilter, format })}
          filename={(format) => `kestrune-overview-${periodFileTag(filter)}-${formatDate(Date.now())}.${format === 'csv' ? 'csv' : 'md'}`}
        />
      </div>
      {scanned === false && load.kind === 'ready' && load.value.o.sessions === 0 ? (
        <Empty>
          <p>{T.state.neverScanned}</p>
          <ScanButton />
        </Empty>
      ) : (
        <Loaded
          load={load}
          retry={retry}
          skeleton={
            <div class="cards">
              {Array.from({ length: 9 }, (_, i) => (
                <div key={i} class="card">
                  <Skeleton rows={2} />
                </div>
              ))}
            </div>
          }
        >
          {(v) => (
            <OverviewBody
              o={v.o}
              empty={v.empty}
              elsewhere={filter.period !== 'all' && v.total > 0 ? { period: T.period[filter.period], total: v.total, showAll: () => setFilter({ ...filter, period: 'all' }) } : null}
              cacheEmpty={v.total === 0 && filter.agents.length === 0 && filter.recent === null}
            />
          )}
        </Loaded>
      )}
    </div>
  );
}
