import { describe, expect, it } from 'vitest';
import { TurnPager } from '../src/paging';
import type { TurnFilter, TurnRow } from '../src/ipc/types';

interface FakeTurn {
  id: number;
  started: number;
  empty: boolean;
}

function row(t: FakeTurn): TurnRow {
  return {
    id: t.id,
    session_rowid: 1,
    session_id: 's',
    session_kind: 'main',
    agent: 'workbuddy',
    workspace_hash: null,
    source_mtime_ms: 0,
    turn: { started_ms: t.started, ended_ms: t.started + (t.empty ? 0 : 5) } as TurnRow['turn'],
  };
}

// The back end's `turns`: non-empty turns in the window, newest first, equal
// starts by id descending, cut to the limit after the empty ones are dropped.
function fakeBackend(all: FakeTurn[]) {
  const calls: { until: number | null; limit: number }[] = [];
  const fetch = async (f: TurnFilter, limit: number) => {
    calls.push({ until: f.until_ms, limit });
    return all
      .filter((t) => !t.empty)
      .filter((t) => (f.since_ms === null || t.started >= f.since_ms) && (f.until_ms === null || t.started < f.until_ms))
      .sort((a, b) => b.started - a.started || b.id - a.id)
      .slice(0, Math.max(0, limit))
      .map(row);
  };
  return { fetch, calls };
}

const filter: TurnFilter = { agents: [], recent: null, kinds: ['main'], since_ms: null, until_ms: null };

async function drain(pager: TurnPager): Promise<number[]> {
  for (let guard = 0; guard < 1000 && !pager.done; guard++) await pager.next();
  return pager.rows.map((r) => r.id);
}

describe('keyset paging over turns', () => {
  it('shows every row exactly once with equal starts across page edges and empty turns', async () => {
    const all: FakeTurn[] = [];
    let id = 1;
    // Runs of equal starts longer than a page, mixed with empty turns.
    for (let s = 0; s < 40; s++) {
      const run = s % 7 === 0 ? 13 : (s % 3) + 1;
      for (let k = 0; k < run; k++) all.push({ id: id++, started: 1000 + s * 10, empty: k % 4 === 3 });
    }
    const expected = all
      .filter((t) => !t.empty)
      .sort((a, b) => b.started - a.started || b.id - a.id)
      .map((t) => t.id);
    for (const size of [1, 2, 5, 7, 200]) {
      const { fetch } = fakeBackend(all);
      const ids = await drain(new TurnPager(filter, fetch, size));
      expect(ids).toEqual(expected);
      expect(new Set(ids).size).toBe(ids.length);
    }
  });

  it('mixes small pages with large ones (End asks for large ones) and still shows each row once', async () => {
    const all: FakeTurn[] = [];
    for (let i = 1; i <= 60; i++) all.push({ id: i, started: 1000 + Math.floor(i / 4) * 10, empty: i % 9 === 0 });
    const expected = all.filter((t) => !t.empty).sort((a, b) => b.started - a.started || b.id - a.id).map((t) => t.id);
    const { fetch } = fakeBackend(all);
    const pager = new TurnPager(filter, fetch, 5);
    await pager.next();
    while (!pager.done) await pager.next(17);
    expect(pager.rows.map((r) => r.id)).toEqual(expected);
  });

  it('ends on a short page, though count (with empty turns) is larger', async () => {
    const all = [
      { id: 1, started: 10, empty: false },
      { id: 2, started: 20, empty: true },
      { id: 3, started: 30, empty: false },
    ];
    const { fetch, calls } = fakeBackend(all);
    const pager = new TurnPager(filter, fetch, 200);
    await pager.next();
    expect(pager.done).toBe(true);
    expect(pager.rows.map((r) => r.id)).toEqual([3, 1]);
    expect(calls).toHaveLength(1);
  });

  it('asks below the last start + 1, or the filter\'s bound when lower', async () => {
    const all = [
      { id: 1, started: 100, empty: false },
      { id: 2, started: 200, empty: false },
      { id: 3, started: 300, empty: false },
    ];
    const { fetch, calls } = fakeBackend(all);
    const pager = new TurnPager({ ...filter, until_ms: 250 }, fetch, 1);
    await drain(pager);
    expect(pager.rows.map((r) => r.id)).toEqual([2, 1]);
    expect(calls[0]).toEqual({ until: 250, limit: 1 });
    expect(calls[1]).toEqual({ until: 201, limit: 2 });
  });
});
