// The cells of a turn's row in the lists of 轮次 and of a task.
import type { TurnRow } from '../ipc/types';
import { formatDuration, formatInt, formatLocalTime, formatTokens } from '../format';
import { AGENT_NAME, T } from '../texts';

export function TurnRowCells({ r }: { r: TurnRow }) {
  const t = r.turn;
  return (
    <>
      <span class="c-time">{formatLocalTime(t.started_ms)}</span>
      <span class="c-agent">{AGENT_NAME[r.agent]}</span>
      <span class="c-cnt">{formatInt(t.ordinal + 1)}</span>
      <span class="c-title" title={r.session_title ?? r.session_id}>
        {r.session_title ?? <span class="muted">{r.session_id}</span>}
      </span>
      <span class="c-num">{formatDuration(t.ended_ms - t.started_ms)}</span>
      <span class="c-cnt">{formatInt(t.step_count)}</span>
      <span class="c-cnt">
        {formatInt(t.tool_call_count)}
        {t.tool_fail_count > 0 ? `（${formatInt(t.tool_fail_count)}）` : ''}
      </span>
      <span class="c-num">{formatTokens(t.usage.output_tokens)}</span>
      <span class="c-label">{r.benchmark_label ?? ''}</span>
    </>
  );
}

export function TurnRowHeader() {
  return (
    <>
      <span class="c-time">{T.col.started}</span>
      <span class="c-agent">{T.col.agent}</span>
      <span class="c-cnt">{T.col.ordinal}</span>
      <span class="c-title">{T.col.title}</span>
      <span class="c-num">{T.col.duration}</span>
      <span class="c-cnt">{T.col.steps}</span>
      <span class="c-cnt">{T.col.calls}</span>
      <span class="c-num">{T.col.output}</span>
      <span class="c-label">{T.col.label}</span>
    </>
  );
}
