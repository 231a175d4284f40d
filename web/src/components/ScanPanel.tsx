import { useEffect, useRef } from 'preact/hooks';
import type { ScanState } from '../scanstate';
import { scanBar } from '../scanstate';
import { formatDuration, formatInt } from '../format';
import { AGENT_NAME, T } from '../texts';
import { Bar } from './common';

export function ScanProgressBar({ state }: { state: ScanState }) {
  const bar = scanBar(state);
  if (!bar) return null;
  return (
    <div class="scanbar" aria-live="polite">
      <Bar fill={bar.fill} text={bar.text} />
    </div>
  );
}

// The answer of a scan: per source what was parsed, left, removed and what failed.
export function ScanReport({ state, onClose }: { state: ScanState; onClose: () => void }) {
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (state.kind === 'finished' || state.kind === 'failed') closeRef.current?.focus({ preventScroll: true });
  }, [state]);
  if (state.kind === 'failed') {
    return (
      <div class="scan-report" role="alert">
        <strong>{T.scan.failed}</strong>
        <p class="error-text">{state.error}</p>
        <button type="button" ref={closeRef} onClick={onClose}>
          {T.scan.close}
        </button>
      </div>
    );
  }
  if (state.kind !== 'finished') return null;
  return (
    <div class="scan-report" role="status" onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <strong>{T.scan.reportTitle}</strong>
      {state.result.agents.map((r) => (
        <div key={r.agent} class="scan-agent">
          <span class="scan-agent-name">{AGENT_NAME[r.agent]}</span>
          {!r.root_found ? (
            <span class="error-text">{r.root === null ? T.scan.rootNone : `${T.scan.rootMissing}${r.root}`}</span>
          ) : (
            <span class="scan-figures">
              <span data-k="parsed">
                {T.scan.parsed} <b>{formatInt(r.parsed)}</b>
              </span>
              <span data-k="unchanged">
                {T.scan.unchanged} <b>{formatInt(r.unchanged)}</b>
              </span>
              <span data-k="removed">
                {T.scan.removed} <b>{formatInt(r.removed)}</b>
              </span>
              <span>
                {T.scan.failures} <b>{formatInt(r.failures.length)}</b>
              </span>
              <span>
                {T.scan.elapsed} {formatDuration(r.elapsed_ms)}
              </span>
            </span>
          )}
          {r.failures.length > 0 && (
            <ul class="scan-failures">
              {r.failures.map((f, i) => (
                <li key={i}>
                  <code>{f.label}</code> {f.error}
                </li>
              ))}
            </ul>
          )}
        </div>
      ))}
      <button type="button" ref={closeRef} onClick={onClose}>
        {T.scan.close}
      </button>
    </div>
  );
}
