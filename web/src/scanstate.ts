// What the scan bar shows, fed by `scan-progress` while our `scan` call runs
// and by its answer at the end. Events that come after the answer belong to
// no scan of ours and change nothing.
import type { ScanProgress, ScanResult } from './ipc/types';
import { T } from './texts';
import { formatInt } from './format';

export type ScanState =
  | { kind: 'idle' }
  | { kind: 'running'; phase: 'starting' | 'discovering' | 'parsing' | 'done'; done: number; total: number }
  | { kind: 'finished'; result: ScanResult }
  | { kind: 'failed'; error: string };

export const IDLE: ScanState = { kind: 'idle' };

export function scanStarted(): ScanState {
  return { kind: 'running', phase: 'starting', done: 0, total: 0 };
}

export function scanProgress(state: ScanState, ev: ScanProgress): ScanState {
  if (state.kind !== 'running') return state;
  return { kind: 'running', phase: ev.phase, done: ev.done, total: ev.total };
}

export function scanAnswered(result: ScanResult): ScanState {
  return { kind: 'finished', result };
}

export function scanFailed(error: string): ScanState {
  return { kind: 'failed', error };
}

// The bar's text and fill (0..1, or null for an indefinite bar).
export function scanBar(state: ScanState): { text: string; fill: number | null } | null {
  if (state.kind !== 'running') return null;
  switch (state.phase) {
    case 'starting':
    case 'discovering':
      return { text: T.scan.discovering, fill: null };
    case 'parsing':
      return { text: `${T.scan.parsing} ${formatInt(state.done)} / ${formatInt(state.total)}`, fill: state.total > 0 ? state.done / state.total : null };
    case 'done':
      return { text: `${T.scan.done} ${formatInt(state.done)} / ${formatInt(state.total)}`, fill: 1 };
  }
}
