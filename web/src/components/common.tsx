import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { DurationSource, ExportFormat, NamedModelStat, Warnings } from '../ipc/types';
import { errorMessage, invoke } from '../ipc';
import { SOURCE_NAME, T } from '../texts';
import { formatDuration, formatInt, formatTokens } from '../format';

export function SourceBadge({ source }: { source: DurationSource | 'none' | undefined }) {
  if (source === 'none') return <span class="badge badge-none">—</span>;
  const s = source ?? 'missing';
  return <span class={`badge badge-${s}`}>{SOURCE_NAME[s]}</span>;
}

export function Card({ title, badge, children }: { title: string; badge?: ComponentChildren; children: ComponentChildren }) {
  return (
    <section class="card">
      <header class="card-head">
        <h3>{title}</h3>
        {badge}
      </header>
      <div class="card-body">{children}</div>
    </section>
  );
}

export function Section({ title, children, actions }: { title: string; children: ComponentChildren; actions?: ComponentChildren }) {
  return (
    <section class="section">
      <header class="section-head">
        <h2>{title}</h2>
        {actions}
      </header>
      {children}
    </section>
  );
}

// A dialog of our own: Chinese buttons, keyboard first (Esc cancels).
export function Confirm({ text, onYes, onNo }: { text: string; onYes: () => void; onNo: () => void }) {
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const back = document.activeElement as HTMLElement | null;
    ok.current?.focus();
    return () => back?.focus();
  }, []);
  return (
    <div class="modal-back" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), onNo())}>
      <div class="modal" role="alertdialog" aria-modal="true" aria-label={text}>
        <p>{text}</p>
        <div class="modal-actions">
          <button type="button" onClick={onNo}>
            {T.cancel}
          </button>
          <button type="button" class="primary" ref={ok} onClick={onYes}>
            {T.ok}
          </button>
        </div>
      </div>
    </div>
  );
}

export function Bar({ fill, text }: { fill: number | null; text: string }) {
  return (
    <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={fill === null ? undefined : Math.round(fill * 100)} aria-valuetext={text}>
      <div class={fill === null ? 'progress-fill indefinite' : fill >= 1 ? 'progress-fill full' : 'progress-fill'} style={fill === null ? undefined : { width: `${Math.max(0, Math.min(1, fill)) * 100}%` }} />
      <span class="progress-text">{text}</span>
    </div>
  );
}

// Export → save into Downloads → 已保存 with the path and a reveal button.
export function ExportBar({ make, filename }: { make: (format: ExportFormat) => Promise<string>; filename: (format: ExportFormat) => string }) {
  const [state, setState] = useState<{ kind: 'idle' } | { kind: 'busy' } | { kind: 'saved'; path: string } | { kind: 'error'; error: string }>({ kind: 'idle' });
  const run = async (format: ExportFormat) => {
    setState({ kind: 'busy' });
    try {
      const content = await make(format);
      const path = await invoke('save_export', { filename: filename(format), content });
      setState({ kind: 'saved', path });
    } catch (e) {
      setState({ kind: 'error', error: errorMessage(e) });
    }
  };
  return (
    <div class="export" role="group" aria-label={T.exportText.label}>
      <span class="muted">{T.exportText.label}</span>
      <button type="button" disabled={state.kind === 'busy'} onClick={() => run('markdown')}>
        {T.exportText.markdown}
      </button>
      <button type="button" disabled={state.kind === 'busy'} onClick={() => run('csv')}>
        {T.exportText.csv}
      </button>
      {state.kind === 'saved' && (
        <span class="export-saved" role="status">
          {T.exportText.saved} <code>{state.path}</code>{' '}
          <button type="button" onClick={() => void invoke('reveal_in_finder', { path: state.path }).catch(() => undefined)}>
            {T.exportText.reveal}
          </button>
        </span>
      )}
      {state.kind === 'error' && <span class="error-text" role="alert">{state.error}</span>}
    </div>
  );
}

export function LabelEditor({
  current,
  save,
  suggestions,
}: {
  current: string | undefined;
  save: (label: string | null) => Promise<string | null>;
  suggestions: string[];
}) {
  const [text, setText] = useState(current ?? '');
  const [msg, setMsg] = useState<{ ok: boolean; text: string } | null>(null);
  useEffect(() => setText(current ?? ''), [current]);
  const submit = async (label: string | null) => {
    try {
      const stored = await save(label);
      setText(stored ?? '');
      setMsg({ ok: true, text: stored === null ? T.label.removed : T.label.saved });
    } catch (e) {
      setMsg({ ok: false, text: errorMessage(e) });
    }
  };
  return (
    <form
      class="label-editor"
      onSubmit={(e) => {
        e.preventDefault();
        void submit(text);
      }}
    >
      <label>
        {T.label.title}
        <input type="text" value={text} maxLength={200} placeholder={T.label.placeholder} list="label-suggestions" onInput={(e) => setText((e.target as HTMLInputElement).value)} />
      </label>
      <datalist id="label-suggestions">
        {suggestions.map((s) => (
          <option key={s} value={s} />
        ))}
      </datalist>
      <button type="submit">{T.label.save}</button>
      {current !== undefined && (
        <button type="button" onClick={() => void submit(null)}>
          {T.label.remove}
        </button>
      )}
      {msg && (
        <span class={msg.ok ? 'ok-text' : 'error-text'} role="status">
          {msg.text}
        </span>
      )}
    </form>
  );
}

// One row per tool: its calls, failures and time; `time` writes the time cell.
export function ToolTable({ rows, caption, time }: { rows: { tool: string; calls: number; failures: number; ms: number | null | undefined }[]; caption?: string; time: (ms: number | null | undefined) => string }) {
  return (
    <table class="numbers">
      {caption !== undefined && <caption>{caption}</caption>}
      <thead>
        <tr>
          <th>{T.col.tool}</th>
          <th>{T.col.calls}</th>
          <th>{T.col.failures}</th>
          <th>{T.col.time}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((t) => (
          <tr key={t.tool}>
            <th class="name" title={t.tool}>
              {t.tool}
            </th>
            <td>{formatInt(t.calls)}</td>
            <td>{formatInt(t.failures)}</td>
            <td>{time(t.ms)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// One row per model: its model steps, reported time and tokens, and with
// `cost` a cost cell; the note on how its time differs from the split's first.
export function ModelTable({ rows, cost, wide }: { rows: NamedModelStat[]; cost?: (m: NamedModelStat) => string; wide?: boolean }) {
  return (
    <>
      <p class="muted note">{T.overview.modelTimeNote}</p>
      <table class={wide ? 'numbers wide' : 'numbers'}>
        <thead>
          <tr>
            <th>{T.col.model}</th>
            <th>{T.col.modelSteps}</th>
            <th>{T.col.reportedTime}</th>
            <th>{T.col.input}</th>
            <th>{T.col.output}</th>
            {cost && <th>{T.col.cost}</th>}
          </tr>
        </thead>
        <tbody>
          {rows.map((m) => (
            <tr key={m.model}>
              <th class="name" title={m.model}>
                {m.model}
              </th>
              <td>{formatInt(m.steps)}</td>
              <td>{formatDuration(m.ms)}</td>
              <td>{formatTokens(m.input_tokens)}</td>
              <td>{formatTokens(m.output_tokens)}</td>
              {cost && <td>{cost(m)}</td>}
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

export function KeyValues({ rows }: { rows: [string, ComponentChildren][] }) {
  return (
    <dl class="kv">
      {rows.map(([k, v]) => (
        <div key={k} class="kv-row">
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

const WARNING_COUNTERS = [
  'skipped_lines',
  'events_without_timestamp',
  'orphan_tool_results',
  'orphan_model_events',
  'out_of_order_events',
  'duplicate_usage_records',
  'inconsistent_reported_durations',
] as const;

// The parse warnings that occurred, unknown event types first, each with its count.
export function WarningsTable({ warnings }: { warnings: Warnings }) {
  const rows: [string, number][] = [
    ...Object.entries(warnings.unknown_event_types ?? {}).map(([k, v]) => [`${T.warningNames.unknown_event_types}：${k}`, v] as [string, number]),
    ...WARNING_COUNTERS.map((k) => [T.warningNames[k], warnings[k]] as [string, number]),
  ].filter(([, v]) => v > 0);
  if (rows.length === 0) return <p class="muted">{T.overview.noWarnings}</p>;
  return (
    <table class="numbers">
      <tbody>
        {rows.map(([k, v]) => (
          <tr key={k}>
            <th class="name">{k}</th>
            <td>{formatInt(v)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
