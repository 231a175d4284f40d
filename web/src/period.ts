// The period of the shared filter, as bounds of local calendar days: a day of
// a clock change has 23 or 25 hours, so bounds are midnights, not multiples
// of 86 400 000 ms.
import type { Agent, SessionKind, TurnFilter } from './ipc/types';
import { AGENTS } from './ipc/types';

export type PeriodKind = 'today' | 'd7' | 'd30' | 'all' | 'custom';

export interface FilterState {
  period: PeriodKind;
  // Local dates "YYYY-MM-DD" of a custom period, both days included.
  from: string;
  to: string;
  agents: Agent[];
  kinds: SessionKind[];
  recent: number | null;
}

export const DEFAULT_FILTER: FilterState = {
  period: 'd30',
  from: '',
  to: '',
  agents: [],
  kinds: ['main'],
  recent: null,
};

// Local midnight `offset` days after the day of `now`.
export function localMidnight(now: number, offset: number): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + offset).getTime();
}

function parseDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(d.getTime()) ? null : d;
}

export interface Bounds {
  since_ms: number | null;
  until_ms: number | null;
}

export function periodBounds(f: Pick<FilterState, 'period' | 'from' | 'to'>, now: number): Bounds {
  switch (f.period) {
    case 'today':
      return { since_ms: localMidnight(now, 0), until_ms: localMidnight(now, 1) };
    case 'd7':
      return { since_ms: localMidnight(now, -6), until_ms: localMidnight(now, 1) };
    case 'd30':
      return { since_ms: localMidnight(now, -29), until_ms: localMidnight(now, 1) };
    case 'all':
      return { since_ms: null, until_ms: null };
    case 'custom': {
      const from = parseDate(f.from);
      const to = parseDate(f.to);
      return {
        since_ms: from ? from.getTime() : null,
        until_ms: to ? new Date(to.getFullYear(), to.getMonth(), to.getDate() + 1).getTime() : null,
      };
    }
  }
}

export function toTurnFilter(f: FilterState, now: number): TurnFilter {
  const b = periodBounds(f, now);
  return {
    agents: [...f.agents],
    recent: f.recent,
    kinds: f.kinds.length ? [...f.kinds] : ['main'],
    since_ms: b.since_ms,
    until_ms: b.until_ms,
  };
}

// The filter in the hash route: "p=d7&a=workbuddy,qwenwork&k=main,subagent&r=20".
export function filterToQuery(f: FilterState): URLSearchParams {
  const q = new URLSearchParams();
  if (f.period !== DEFAULT_FILTER.period) q.set('p', f.period);
  if (f.period === 'custom') {
    if (f.from) q.set('from', f.from);
    if (f.to) q.set('to', f.to);
  }
  if (f.agents.length) q.set('a', f.agents.join(','));
  if (f.kinds.join(',') !== 'main') q.set('k', f.kinds.join(','));
  if (f.recent !== null) q.set('r', String(f.recent));
  return q;
}

const PERIODS: readonly PeriodKind[] = ['today', 'd7', 'd30', 'all', 'custom'];

export function filterFromQuery(q: URLSearchParams): FilterState {
  const p = q.get('p') as PeriodKind | null;
  const agents = (q.get('a') ?? '').split(',').filter((a): a is Agent => (AGENTS as string[]).includes(a));
  const kinds = (q.get('k') ?? 'main')
    .split(',')
    .filter((k): k is SessionKind => k === 'main' || k === 'subagent');
  const r = q.get('r');
  const recent = r !== null && /^\d+$/.test(r) ? Number(r) : null;
  return {
    period: p && PERIODS.includes(p) ? p : DEFAULT_FILTER.period,
    from: q.get('from') ?? '',
    to: q.get('to') ?? '',
    agents,
    kinds: kinds.length ? kinds : ['main'],
    recent,
  };
}

// The period as a file name can carry it: 近30天, 全部, 2025-01-01至2025-02-01.
export function periodFileTag(f: Pick<FilterState, 'period' | 'from' | 'to'>): string {
  switch (f.period) {
    case 'today':
      return '今天';
    case 'd7':
      return '近7天';
    case 'd30':
      return '近30天';
    case 'all':
      return '全部';
    case 'custom':
      return `${f.from || '开始'}至${f.to || '今天'}`;
  }
}
