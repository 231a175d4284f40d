// The bars of a time split and of a context snapshot, each with its legend.
import type { TaskRow } from '../ipc/types';
import { formatDuration, formatTokens, share } from '../format';
import { T } from '../texts';
import { contextParts, splitParts, splitTotal, BUCKET_COLOR } from '../charts/options';

export function SplitBar({ o }: { o: { model_ms: number; tool_ms: number; interaction_ms: number; other_ms: number } }) {
  const parts = splitParts(o);
  const total = splitTotal(o);
  if (total <= 0) return <span class="muted">{T.metric.splitNone}</span>;
  return (
    <div class="splitbar-wrap">
      <div class="splitbar" aria-hidden="true">
        {parts.map((p) => (
          <span key={p.key} style={{ width: `${(Math.max(0, p.ms) / total) * 100}%`, background: BUCKET_COLOR[p.key] }} />
        ))}
      </div>
      <ul class="legend">
        {parts.map((p) => (
          <li key={p.key}>
            <span class="swatch" style={{ background: BUCKET_COLOR[p.key] }} />
            {p.name} {formatDuration(p.ms)}（{share(p.ms, total)}）
          </li>
        ))}
      </ul>
    </div>
  );
}

export function ContextBar({ ctx }: { ctx: NonNullable<TaskRow['context']> }) {
  const parts = contextParts(ctx);
  const total = ctx.total_tokens ?? parts.reduce((s, p) => s + p.value, 0);
  const colors = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f', '#bab0ac'];
  return (
    <div class="splitbar-wrap">
      <p>
        {T.task.contextTotal}：<b>{formatTokens(ctx.total_tokens)}</b>
      </p>
      {parts.length > 0 && total > 0 && (
        <>
          <div class="splitbar" aria-hidden="true">
            {parts.map((p, i) => (
              <span key={p.name} style={{ width: `${(p.value / total) * 100}%`, background: colors[i % colors.length] }} />
            ))}
          </div>
          <ul class="legend">
            {parts.map((p, i) => (
              <li key={p.name}>
                <span class="swatch" style={{ background: colors[i % colors.length] }} />
                {p.name} {formatTokens(p.value)}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
