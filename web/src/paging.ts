// Keyset paging over `turns`, which lists non-empty turns newest first (equal
// starts by id, highest first) and takes only a filter and a limit. The next
// page asks for starts below the last shown start + 1 and drops the rows
// already shown at that start. `count` also counts the empty turns that
// `turns` leaves out, so the list ends on a short page, never at `count`.
import type { TurnFilter, TurnRow } from './ipc/types';

export const PAGE_SIZE = 200;
// The pages that End asks for, to reach the last row in a few calls.
export const END_PAGE_SIZE = 5000;

export type FetchTurns = (filter: TurnFilter, limit: number) => Promise<TurnRow[]>;

export class TurnPager {
  rows: TurnRow[] = [];
  done = false;
  // Start of the last shown row, and the ids shown at that start.
  private edgeStart: number | null = null;
  private edgeIds = new Set<number>();

  constructor(
    private readonly filter: TurnFilter,
    private readonly fetch: FetchTurns,
    private readonly pageSize = PAGE_SIZE,
  ) {}

  // Loads the next page (of `size` rows, the pager's own by default);
  // resolves to the rows it added.
  async next(size = this.pageSize): Promise<TurnRow[]> {
    if (this.done) return [];
    let filter = this.filter;
    let skip = 0;
    if (this.edgeStart !== null) {
      const until = this.edgeStart + 1;
      filter = {
        ...this.filter,
        until_ms: this.filter.until_ms !== null && this.filter.until_ms < until ? this.filter.until_ms : until,
      };
      skip = this.edgeIds.size;
    }
    const limit = size + skip;
    const page = await this.fetch(filter, limit);
    if (page.length < limit) this.done = true;
    const added: TurnRow[] = [];
    for (const row of page) {
      if (row.turn.started_ms === this.edgeStart && this.edgeIds.has(row.id)) continue;
      added.push(row);
    }
    for (const row of added) {
      if (row.turn.started_ms !== this.edgeStart) {
        this.edgeStart = row.turn.started_ms;
        this.edgeIds = new Set();
      }
      this.edgeIds.add(row.id);
    }
    if (added.length === 0) this.done = true;
    this.rows = this.rows.concat(added);
    return added;
  }
}
