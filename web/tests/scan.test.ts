import { describe, expect, it } from 'vitest';
import { IDLE, scanAnswered, scanBar, scanProgress, scanStarted, type ScanState } from '../src/scanstate';
import type { ScanProgress, ScanResult } from '../src/ipc/types';

const ev = (phase: ScanProgress['phase'], done: number, total: number): ScanProgress => ({ agent: 'workbuddy', phase, done, total });

const result: ScanResult = {
  agents: [
    {
      agent: 'workbuddy',
      implemented: true,
      root: '/home/u/.workbuddy',
      root_found: true,
      app_version: null,
      discovered: 3,
      parsed: 1,
      unchanged: 2,
      removed: 0,
      failures: [],
      elapsed_ms: 12,
      fingerprint: null,
    },
  ],
};

describe('the scan bar', () => {
  it('follows the five events of a scan, then the answer; a late event changes nothing', () => {
    let s: ScanState = scanStarted();
    const bars: (ReturnType<typeof scanBar>)[] = [scanBar(s)];
    for (const e of [ev('discovering', 0, 0), ev('parsing', 0, 3), ev('parsing', 1, 3), ev('parsing', 2, 3), ev('done', 3, 3)]) {
      s = scanProgress(s, e);
      bars.push(scanBar(s));
    }
    expect(bars).toEqual([
      { text: '正在查找文件', fill: null },
      { text: '正在查找文件', fill: null },
      { text: '正在解析 0 / 3', fill: 0 },
      { text: '正在解析 1 / 3', fill: 1 / 3 },
      { text: '正在解析 2 / 3', fill: 2 / 3 },
      { text: '扫描完成 3 / 3', fill: 1 },
    ]);
    s = scanAnswered(result);
    expect(scanBar(s)).toBeNull();
    const after = scanProgress(s, ev('parsing', 1, 3));
    expect(after).toBe(s);
    expect(scanBar(after)).toBeNull();
  });

  it('ignores events when no scan of ours runs', () => {
    expect(scanProgress(IDLE, ev('parsing', 1, 2))).toBe(IDLE);
  });
});
