import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { FilterState } from './period';
import type { ScanState } from './scanstate';

export interface AppCtx {
  filter: FilterState;
  setFilter: (f: FilterState) => void;
  // Bumped by `data-updated` and by the end of a scan: screens reload in place.
  reloadTick: number;
  scan: (force: boolean) => void;
  scanState: ScanState;
  // Whether anything was ever scanned (from `status`); null until known.
  scanned: boolean | null;
  notify: (text: string) => void;
  // "now" of the period bounds; renewed on every reload so 今天 follows the clock.
  now: number;
}

export const Ctx = createContext<AppCtx>(null as unknown as AppCtx);

export function useApp(): AppCtx {
  return useContext(Ctx);
}

// Selections of the lists, kept across screens so Esc comes back to the row.
export const listSelection: Record<string, string | number | null> = {};
