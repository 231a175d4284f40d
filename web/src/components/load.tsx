import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { errorMessage } from '../ipc';
import { Latest } from '../latest';
import { T } from '../texts';

export type Load<V> = { kind: 'loading' } | { kind: 'error'; error: string } | { kind: 'ready'; value: V; refreshing: boolean };

// Runs `work` whenever `deps` change. A reload with the same `key` keeps the
// shown data (no skeleton) until the new answer comes; an answer to an
// older request is dropped.
export function useLoad<V>(work: () => Promise<V>, deps: unknown[], reloadTick: number): [Load<V>, () => void] {
  const [state, setState] = useState<Load<V>>({ kind: 'loading' });
  const latest = useRef(new Latest());
  const last = useRef<{ deps: unknown[] } | null>(null);
  const [retry, setRetry] = useState(0);
  useEffect(() => {
    const sameDeps = last.current !== null && last.current.deps.length === deps.length && last.current.deps.every((d, i) => Object.is(d, deps[i]));
    last.current = { deps };
    setState((s) => (sameDeps && s.kind === 'ready' ? { ...s, refreshing: true } : { kind: 'loading' }));
    void latest.current.run(
      work,
      (value) => setState({ kind: 'ready', value, refreshing: false }),
      (e) => setState({ kind: 'error', error: errorMessage(e) }),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, reloadTick, retry]);
  return [state, () => setRetry((r) => r + 1)];
}

export function Skeleton({ rows = 6, height = 20 }: { rows?: number; height?: number }) {
  return (
    <div class="skeleton" aria-busy="true" aria-label={T.state.loading}>
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} class="skeleton-row" style={{ height: `${height}px`, width: `${60 + ((i * 37) % 40)}%` }} />
      ))}
    </div>
  );
}

export function ErrorBox({ error, onRetry }: { error: string; onRetry?: () => void }) {
  return (
    <div class="error-box" role="alert">
      <p class="error-text">{error}</p>
      {onRetry && (
        <button type="button" onClick={onRetry}>
          {T.state.retry}
        </button>
      )}
    </div>
  );
}

export function Empty({ children }: { children: ComponentChildren }) {
  return <div class="empty">{children}</div>;
}

// Loading, error and data in one place; `skeleton` is sized like the content.
export function Loaded<V>({
  load,
  retry,
  skeleton,
  children,
}: {
  load: Load<V>;
  retry: () => void;
  skeleton?: ComponentChildren;
  children: (value: V) => ComponentChildren;
}) {
  if (load.kind === 'loading') return <>{skeleton ?? <Skeleton />}</>;
  if (load.kind === 'error') return <ErrorBox error={load.error} onRetry={retry} />;
  return <>{children(load.value)}</>;
}
