// A task's or a turn's tools and models, side by side.
import type { TaskDetail } from '../ipc/types';
import { DASH, formatDuration } from '../format';
import { T } from '../texts';
import { ModelTable, Section, ToolTable } from './common';

export function StatsTables({ tools, models, splitMissing }: { tools: TaskDetail['tool_stats']; models: TaskDetail['model_stats']; splitMissing: boolean }) {
  const toolNames = Object.keys(tools);
  const modelNames = Object.keys(models);
  return (
    <div class="two">
      <Section title={T.turn.tools}>
        {toolNames.length === 0 ? (
          <p class="muted">{DASH}</p>
        ) : (
          <ToolTable rows={toolNames.map((n) => ({ ...tools[n], tool: n }))} time={(ms) => (splitMissing ? DASH : formatDuration(ms))} />
        )}
      </Section>
      <Section title={T.turn.models}>
        {modelNames.length === 0 ? <p class="muted">{DASH}</p> : <ModelTable rows={modelNames.map((n) => ({ ...models[n], model: n }))} />}
      </Section>
    </div>
  );
}
