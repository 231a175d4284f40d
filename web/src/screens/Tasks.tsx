import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import { listSelection, useApp } from '../context';
import { invoke } from '../ipc';
import type { TaskRow, TurnRow } from '../ipc/types';
import { toTurnFilter } from '../period';
import { costByUnitText, countsText, DASH, formatDuration, formatInt, formatLocalTime, formatTokens, sumCostByUnit } from '../format';
import { KIND_NAME, T } from '../texts';
import { listQuery, navigate, routeHash } from '../route';
import { VirtualList } from '../components/VirtualList';
import { Empty, Loaded, Skeleton, useLoad } from '../components/load';
import { KeyValues, LabelEditor, Section } from '../components/common';
import { ScanButton } from '../components/ScanButton';
import { ContextBar, SplitBar } from '../components/bars';
import { StatsTables } from '../components/StatsTables';
import { TurnRowCells, TurnRowHeader } from '../components/TurnRow';

const TASK_PAGE = 1000;
// How long a full first page stands before the total is asked for.
const TOTAL_AFTER_MS = 400;
// How far past the shown list the total is looked for. The answer holds every
// task it counts (about 0.8 KB each), so on years of history an unbounded one
// would cost the server and the page tens of MB for one figure; past this
// reach the total is shown as a lower bound.
const TOTAL_REACH = 4000;

function taskName(t: { title?: string; session_id: string }): string {
  return t.title ?? t.session_id;
}

export function TasksScreen() {
  const { filter, now, reloadTick, scanned } = useApp();
  const [limit, setLimit] = useState(TASK_PAGE);
  const turnFilter = useMemo(() => toTurnFilter(filter, now), [filter, now]);
  const key = JSON.stringify(turnFilter);
  // A new filter starts again at the first thousand.
  const [limitKey, setLimitKey] = useState(key);
  if (limitKey !== key) {
    setLimitKey(key);
    setLimit(TASK_PAGE);
  }
  const [load, retry] = useLoad(() => invoke('tasks', { filter: turnFilter, limit }), [key, limit], reloadTick);
  // How many tasks there are: a shown list shorter than the limit holds them
  // all. No command counts tasks: a full list is asked again with a longer
  // limit, and only once it has stood a moment, so that a click on a row or
  // another tab right away does not wait behind that longer answer.
  const full = load.kind === 'ready' && load.value.length >= limit;
  const [all, setAll] = useState<{ key: string; n: number; more: boolean } | null>(null);
  const allKey = `${key} ${limit} ${reloadTick}`;
  useEffect(() => {
    if (!full) return;
    let gone = false;
    const timer = window.setTimeout(() => {
      const reach = limit + TOTAL_REACH;
      invoke('tasks', { filter: turnFilter, limit: reach }).then(
        (r) => gone || setAll({ key: allKey, n: r.length, more: r.length >= reach }),
        () => undefined,
      );
    }, TOTAL_AFTER_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [full, allKey]);
  const total =
    load.kind !== 'ready'
      ? null
      : !full
        ? { n: load.value.length, more: false }
        : all?.key === allKey
          ? { n: all.n, more: all.more }
          : null;
  const [selected, setSelected] = useState<string | number | null>(listSelection.tasks ?? null);
  const query = listQuery();
  const open = useCallback((t: TaskRow) => {
    listSelection.tasks = t.session_rowid;
    navigate(routeHash('task', t.session_rowid, query));
  }, [query.toString()]);
  const render = useCallback(
    (t: TaskRow) => (
      <>
        <span class="c-title" title={taskName(t)}>
          {t.title ?? <span class="muted">{t.session_id}</span>}
        </span>
        <span class="c-kind">{KIND_NAME[t.session_kind]}</span>
        <span class="c-time">{formatLocalTime(t.last_active_ms)}</span>
        <span class="c-num">{formatInt(t.turn_count)}</span>
        <span class="c-num">{formatDuration(t.active_ms)}</span>
        <span class="c-name" title={t.dominant_model}>
          {t.dominant_model ?? DASH}
        </span>
        <span class="c-name" title={t.top_tool}>
          {t.top_tool ?? DASH}
        </span>
        <span class="c-label">{t.benchmark_label ?? ''}</span>
      </>
    ),
    [],
  );
  return (
    <div class="screen screen-list">
      <div class="screen-head">
        <h1>{T.tasks.title}</h1>
        {load.kind === 'ready' && (
          <span class="muted">
            {total !== null
              ? `${(total.more ? T.tasks.totalOver : T.tasks.total)(formatInt(total.n))} · ${T.tasks.shown(formatInt(load.value.length))}`
              : T.tasks.count(formatInt(load.value.length))}
          </span>
        )}
      </div>
      <Loaded load={load} retry={retry} skeleton={<Skeleton rows={14} height={24} />}>
        {(rows) =>
          rows.length === 0 ? (
            <Empty>{scanned === false ? <><p>{T.state.neverScanned}</p><ScanButton /></> : T.state.emptyPeriod}</Empty>
          ) : (
            <VirtualList
              items={rows}
              rowHeight={32}
              label={T.tasks.title}
              keyOf={(t) => t.session_rowid}
              selectedKey={selected}
              onSelect={(k) => {
                setSelected(k);
                listSelection.tasks = k;
              }}
              onOpen={open}
              autoFocus={listSelection.tasks !== undefined}
              render={render}
              header={
                <>
                  <span class="c-title">{T.col.title}</span>
                  <span class="c-kind">{T.col.kind}</span>
                  <span class="c-time">{T.col.lastActive}</span>
                  <span class="c-num">{T.col.turns}</span>
                  <span class="c-num">{T.col.active}</span>
                  <span class="c-name">{T.col.dominantModel}</span>
                  <span class="c-name">{T.col.topTool}</span>
                  <span class="c-label">{T.col.turnLabel}</span>
                </>
              }
              footer={
                rows.length >= limit ? (
                  <div class="list-foot">
                    <button type="button" onClick={() => setLimit(limit + TASK_PAGE)}>
                      {T.tasks.more}
                    </button>
                  </div>
                ) : null
              }
            />
          )
        }
      </Loaded>
    </div>
  );
}

export function TaskScreen({ id }: { id: number }) {
  const { reloadTick } = useApp();
  const [load, retry] = useLoad(
    async () => {
      const [detail, labels] = await Promise.all([invoke('task', { sessionRowid: id }), invoke('benchmark_labels').catch(() => [] as string[])]);
      return { detail, labels };
    },
    [id],
    reloadTick,
  );
  const [selected, setSelected] = useState<string | number | null>(listSelection[`task-${id}`] ?? null);
  const query = listQuery();
  const renderTurn = useCallback((r: TurnRow) => <TurnRowCells r={r} />, []);
  return (
    <div class="screen">
      <div class="screen-head">
        <a class="back" href={routeHash('tasks', null, query)}>
          ← {T.task.back}
        </a>
      </div>
      <Loaded load={load} retry={retry} skeleton={<Skeleton rows={10} />}>
        {({ detail, labels }) => {
          if (detail === null) return <Empty>{T.task.notFound}</Empty>;
          const costs = sumCostByUnit(detail.turns.map((r) => r.turn.usage));
          const splitMissing = detail.turns.every((r) => r.turn.split === 'missing');
          return (
            <>
              <h1 class="detail-title">{taskName(detail)}</h1>
              <p class="muted">
                {KIND_NAME[detail.session_kind]} · <code>{detail.session_id}</code>
                {detail.group_name ? ` · ${detail.group_name}` : ''}
              </p>
              <Section title={T.task.totals}>
                <KeyValues
                  rows={[
                    [T.col.started, formatLocalTime(detail.started_ms)],
                    [T.col.lastActive, formatLocalTime(detail.last_active_ms)],
                    [T.col.turns, formatInt(detail.turn_count)],
                    [T.col.active, formatDuration(detail.active_ms)],
                    [T.turn.counts, countsText(detail)],
                    [T.turn.tokens, T.turn.tokenLine(formatTokens(detail.input_tokens), formatTokens(detail.cached_tokens), formatTokens(detail.output_tokens), formatTokens(detail.reasoning_tokens))],
                    [T.col.cost, costByUnitText(costs) || DASH],
                    [T.col.dominantModel, detail.dominant_model ?? DASH],
                    [T.col.topTool, detail.top_tool ? `${detail.top_tool}（${formatDuration(detail.top_tool_ms)}）` : DASH],
                  ]}
                />
                <h4>{T.metric.split}</h4>
                {splitMissing ? <p class="muted">{T.turn.splitMissing}</p> : <SplitBar o={detail} />}
              </Section>
              {detail.context && (
                <Section title={T.task.context}>
                  <ContextBar ctx={detail.context} />
                </Section>
              )}
              <StatsTables tools={detail.tool_stats} models={detail.model_stats} splitMissing={splitMissing} />
              <Section title={T.label.title}>
                <p class="muted">{T.label.taskNote}</p>
                <LabelEditor current={detail.benchmark_label} suggestions={labels} save={(label) => invoke('set_task_benchmark', { sessionRowid: id, label })} />
              </Section>
              <Section title={T.task.turns}>
                <div class="inner-list" style={{ height: `${Math.min(detail.turns.length, 10) * 32 + 34}px` }}>
                  <VirtualList
                    items={detail.turns}
                    rowHeight={32}
                    label={T.task.turns}
                    keyOf={(r) => r.id}
                    selectedKey={selected}
                    onSelect={(k) => {
                      setSelected(k);
                      listSelection[`task-${id}`] = k;
                    }}
                    onOpen={(r) => {
                      listSelection[`task-${id}`] = r.id;
                      const q = new URLSearchParams(query);
                      q.set('from', String(id));
                      navigate(routeHash('turn', r.id, q));
                    }}
                    autoFocus={listSelection[`task-${id}`] !== undefined}
                    render={renderTurn}
                    header={<TurnRowHeader />}
                  />
                </div>
              </Section>
            </>
          );
        }}
      </Loaded>
    </div>
  );
}
