import { afterEach, describe, expect, it } from 'vitest';
import { filterFromQuery, filterToQuery, periodBounds, periodFileTag, toTurnFilter, DEFAULT_FILTER } from '../src/period';

declare const process: { env: Record<string, string | undefined> };
const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

function inZone(tz: string, fn: () => void) {
  process.env.TZ = tz;
  fn();
}

const HOUR = 3_600_000;

describe('period bounds are local calendar days', () => {
  it('Asia/Shanghai: days of 24 hours, midnight at 16:00 UTC', () => {
    inZone('Asia/Shanghai', () => {
      const now = Date.UTC(2026, 2, 29, 10, 0, 0); // 18:00 local
      const today = periodBounds({ period: 'today', from: '', to: '' }, now);
      expect(today.since_ms).toBe(Date.UTC(2026, 2, 28, 16));
      expect(today.until_ms).toBe(Date.UTC(2026, 2, 29, 16));
      const week = periodBounds({ period: 'd7', from: '', to: '' }, now);
      expect(week.until_ms! - week.since_ms!).toBe(7 * 24 * HOUR);
    });
  });

  it('Europe/Berlin: the day clocks go forward has 23 hours, the day they go back 25', () => {
    inZone('Europe/Berlin', () => {
      const spring = Date.UTC(2026, 2, 29, 12); // 29 March 2026, CEST from 02:00
      const day = periodBounds({ period: 'today', from: '', to: '' }, spring);
      expect(day.since_ms).toBe(Date.UTC(2026, 2, 28, 23)); // 00:00 CET
      expect(day.until_ms).toBe(Date.UTC(2026, 2, 29, 22)); // 00:00 CEST
      expect(day.until_ms! - day.since_ms!).toBe(23 * HOUR);

      const autumn = Date.UTC(2026, 9, 25, 12); // 25 October 2026
      const d2 = periodBounds({ period: 'today', from: '', to: '' }, autumn);
      expect(d2.until_ms! - d2.since_ms!).toBe(25 * HOUR);

      const week = periodBounds({ period: 'd7', from: '', to: '' }, Date.UTC(2026, 3, 1, 12));
      expect(week.since_ms).toBe(Date.UTC(2026, 2, 25, 23)); // 26 March, CET
      expect(week.until_ms).toBe(Date.UTC(2026, 3, 1, 22)); // 2 April, CEST
      expect(week.until_ms! - week.since_ms!).toBe(7 * 24 * HOUR - HOUR);
    });
  });

  it('a custom period includes both days, across the change', () => {
    inZone('Europe/Berlin', () => {
      const b = periodBounds({ period: 'custom', from: '2026-03-29', to: '2026-03-30' }, 0);
      expect(b.since_ms).toBe(Date.UTC(2026, 2, 28, 23));
      expect(b.until_ms).toBe(Date.UTC(2026, 2, 30, 22));
    });
  });

  it('全部 has no bounds', () => {
    expect(periodBounds({ period: 'all', from: '', to: '' }, Date.now())).toEqual({ since_ms: null, until_ms: null });
  });
});

describe('the filter in the route', () => {
  it('comes back as it went', () => {
    const f = { ...DEFAULT_FILTER, period: 'custom' as const, from: '2026-01-02', to: '2026-01-05', agents: ['qwenwork' as const], kinds: ['main' as const, 'subagent' as const], recent: 20 };
    expect(filterFromQuery(filterToQuery(f))).toEqual(f);
    expect(filterFromQuery(new URLSearchParams(''))).toEqual(DEFAULT_FILTER);
  });

  it('drops names it does not know', () => {
    const f = filterFromQuery(new URLSearchParams('a=workbuddy,evil&k=x&r=abc'));
    expect(f.agents).toEqual(['workbuddy']);
    expect(f.kinds).toEqual(['main']);
    expect(f.recent).toBeNull();
  });

  it('becomes the command filter with main as the default kind', () => {
    const t = toTurnFilter({ ...DEFAULT_FILTER, period: 'all', kinds: [] }, 0);
    expect(t).toEqual({ agents: [], recent: null, kinds: ['main'], since_ms: null, until_ms: null });
  });
});

describe('the period in a file name', () => {
  it.each([
    [{ period: 'd30', from: '', to: '' }, '近30天'],
    [{ period: 'all', from: '', to: '' }, '全部'],
    [{ period: 'custom', from: '2025-01-01', to: '2025-02-01' }, '2025-01-01至2025-02-01'],
    [{ period: 'custom', from: '2025-01-01', to: '' }, '2025-01-01至今天'],
  ] as const)('%o is %s', (f, tag) => {
    expect(periodFileTag(f)).toBe(tag);
  });
});
