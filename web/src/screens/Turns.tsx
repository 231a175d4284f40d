import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { listSelection, useApp } from '../context';
import { errorMessage, invoke } from '../ipc';
import type { TurnRow } from '../ipc/types';
import { toTurnFilter } from '../period';
import { END_PAGE_SIZE, PAGE_SIZE, TurnPager } from '../paging';
import { Latest } from '../latest';
import { T } from '../texts';
import { formatInt } from '../format';
import { listQuery, navigate, routeHash } from '../route';
import { VirtualList } from '../components/VirtualList';
import { Empty, ErrorBox, Skeleton } from '../components/load';
import { TurnRowCells, TurnRowHeader } from '../components/TurnRow';
import { ScanButton } from '../components/ScanButton';

interface State {
  rows: TurnRow[];
  count: number | null;
  countError: string | null;
  done: boolean;
  loading: boolean;
  error: string | null;
}

// Pages are kept across a reload in place: after `data-updated` the list is
// fetched again up to as many rows as were shown, so the scroll stays.
export function TurnsScreen() {
  const { filter, now, reloadTick, scanned } = useApp();
  const turnFilter = useMemo(() => toTurnFilter(filter, now), [filter, now]);
  const key = JSON.stringify(turnFilter);
  const [state, setState] = useState<State>({ rows: [], count: null, countError: null, done: false, loading: true, error: null });
  const pager = useRef<TurnPager | null>(null);
  const latest = useRef(new Latest());
  const busy = useRef(false);
  const lastKey = useRef<string | null>(null);
  const [retry, setRetry] = useState(0);
  const [selected, setSelected] = useState<string | number | null>(listSelection.turns ?? null);

  useEffect(() => {
    const inPlace = lastKey.current === key;
    lastKey.current = key;
    const keep = inPlace ? Math.max(state.rows.length, 1) : 1;
    const current = latest.current.begin();
    const p = new TurnPager(turnFilter, (f, limit) => invoke('turns', { filter: f, limit }));
    pager.current = p;
    busy.current = true;
    setState((s) => (inPlace ? { ...s, loading: true, error: null } : { rows: [], count: null, countError: null, done: false, loading: true, error: null }));
    (async () => {
      try {
        // The total is only a figure beside the list: its failure shows there.
        const count = invoke('count', { filter: turnFilter }).then(
          (n) => ({ n, error: null }),
          (e) => ({ n: null, error: errorMessage(e) }),
        );
        do await p.next();
        while (!p.done && p.rows.length < keep);
        const c = await count;
        if (!current()) return;
        setState({ rows: p.rows, count: c.n, countError: c.error, done: p.done, loading: false, error: null });
      } catch (e) {
        if (current()) setState((s) => ({ ...s, loading: false, error: errorMessage(e) }));
      } finally {
        if (current()) busy.current = false;
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, reloadTick, retry]);

  const more = useCallback(() => {
    const p = pager.current;
    if (!p || p.done || busy.current) return;
    busy.current = true;
    const mine = p;
    setState((s) => ({ ...s, loading: true }));
    mine
      .next()
      .then(() => {
        if (pager.current === mine) setState((s) => ({ ...s, rows: mine.rows, done: mine.done, loading: false }));
      })
      .catch((e) => {
        if (pager.current === mine) setState((s) => ({ ...s, loading: false, error: errorMessage(e) }));
      })
      .finally(() => {
        if (pager.current === mine) busy.current = false;
      });
  }, []);

  // Every row left, in large pages, for End.
  const all = useCallback(() => {
    const p = pager.current;
    if (!p || p.done || busy.current) return;
    busy.current = true;
    const mine = p;
    setState((s) => ({ ...s, loading: true }));
    (async () => {
      try {
        while (!mine.done && pager.current === mine) await mine.next(END_PAGE_SIZE);
        if (pager.current === mine) setState((s) => ({ ...s, rows: mine.rows, done: mine.done, loading: false }));
      } catch (e) {
        if (pager.current === mine) setState((s) => ({ ...s, rows: mine.rows, loading: false, error: errorMessage(e) }));
      } finally {
        if (pager.current === mine) busy.current = false;
      }
    })();
  }, []);

  const query = listQuery();
  const open = useCallback(
    (r: TurnRow) => {
      listSelection.turns = r.id;
      navigate(routeHash('turn', r.id, query));
    },
    [query.toString()],
  );
  const render = useCallback((r: TurnRow) => <TurnRowCells r={r} />, []);

  const initial = state.rows.length === 0 && state.loading;
  return (
    <div class="screen screen-list">
      <div class="screen-head">
        <h1>{T.turns.title}</h1>
        <span class="muted">
          {state.count !== null && `${T.turns.total(formatInt(state.count))} · `}
          {T.turns.shown(formatInt(state.rows.length))}
          {state.countError !== null && <span class="error-text"> {state.countError}</span>}
        </span>
      </div>
      {state.error !== null && state.rows.length === 0 ? (
        <ErrorBox error={state.error} onRetry={() => setRetry((r) => r + 1)} />
      ) : initial ? (
        <Skeleton rows={14} height={24} />
      ) : state.rows.length === 0 ? (
        <Empty>{scanned === false ? <><p>{T.state.neverScanned}</p><ScanButton /></> : T.state.emptyPeriod}</Empty>
      ) : (
        <VirtualList
          items={state.rows}
          rowHeight={32}
          label={T.turns.title}
          keyOf={(r) => r.id}
          selectedKey={selected}
          onSelect={(k) => {
            setSelected(k);
            listSelection.turns = k;
          }}
          onOpen={open}
          onNearEnd={more}
          ahead={PAGE_SIZE}
          complete={state.done}
          onEnd={all}
          autoFocus={listSelection.turns !== undefined}
          render={render}
          header={<TurnRowHeader />}
          footer={
            <div class="list-foot">
              {state.error !== null && <ErrorBox error={state.error} onRetry={more} />}
              {state.done ? (
                <span class="muted">{T.turns.end}</span>
              ) : (
                <button type="button" disabled={state.loading} onClick={more}>
                  {state.loading ? T.state.loading : T.turns.more}
                </button>
              )}
            </div>
          }
        />
      )}
    </div>
  );
}
