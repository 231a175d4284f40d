import { useApp } from '../context';
import type { Agent, SessionKind } from '../ipc/types';
import { AGENTS, KINDS } from '../ipc/types';
import type { PeriodKind } from '../period';
import { AGENT_NAME, KIND_NAME, T } from '../texts';

const PERIODS: [PeriodKind, string][] = [
  ['today', T.period.today],
  ['d7', T.period.d7],
  ['d30', T.period.d30],
  ['all', T.period.all],
  ['custom', T.period.custom],
];

function toggle<X>(list: X[], x: X): X[] {
  return list.includes(x) ? list.filter((y) => y !== x) : [...list, x];
}

export function FilterBar() {
  const { filter, setFilter } = useApp();
  return (
    <div class="filterbar" role="group" aria-label={T.filterLabel}>
      <div class="seg" role="radiogroup" aria-label={T.period.label}>
        {PERIODS.map(([p, text]) => (
          <button key={p} type="button" role="radio" aria-checked={filter.period === p} class={filter.period === p ? 'on' : ''} onClick={() => setFilter({ ...filter, period: p })}>
            {text}
          </button>
        ))}
      </div>
      {filter.period === 'custom' && (
        <span class="dates">
          <label>
            {T.period.from}
            <DateField value={filter.from} onChange={(from) => setFilter({ ...filter, from })} />
          </label>
          <label>
            {T.period.to}
            <DateField value={filter.to} onChange={(to) => setFilter({ ...filter, to })} />
          </label>
        </span>
      )}
      <span class="checks" role="group" aria-label={T.filter.agents}>
        {AGENTS.map((a: Agent) => (
          <label key={a} class="check">
            <input type="checkbox" checked={filter.agents.length === 0 || filter.agents.includes(a)} onChange={() => {
              const current = filter.agents.length === 0 ? [...AGENTS] : filter.agents;
              const next = toggle(current, a);
              setFilter({ ...filter, agents: next.length === AGENTS.length || next.length === 0 ? [] : AGENTS.filter((x) => next.includes(x)) });
            }} />
            {AGENT_NAME[a]}
          </label>
        ))}
      </span>
      <span class="checks" role="group" aria-label={T.filter.kinds}>
        {KINDS.map((k: SessionKind) => (
          <label key={k} class="check">
            <input type="checkbox" checked={filter.kinds.includes(k)} onChange={() => {
              const next = toggle(filter.kinds, k);
              setFilter({ ...filter, kinds: next.length ? KINDS.filter((x) => next.includes(x)) : ['main'] });
            }} />
            {KIND_NAME[k]}
          </label>
        ))}
      </span>
      <label class="recent">
        {T.filter.recent}
        <select value={filter.recent === null ? '' : String(filter.recent)} onChange={(e) => {
          const v = (e.target as HTMLSelectElement).value;
          setFilter({ ...filter, recent: v === '' ? null : Number(v) });
        }}>
          <option value="">{T.filter.recentOff}</option>
          {[...new Set([1, 5, 10, 20, 50, 100, ...(filter.recent !== null ? [filter.recent] : [])])].sort((a, b) => a - b).map((n) => (
            <option key={n} value={String(n)}>
              {n}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

// A day as 年-月-日 text, whatever the browser's own date format: a date
// field would show its locale's (mm/dd/yyyy under an English browser).
function DateField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const bad = value !== '' && !/^\d{4}-\d{2}-\d{2}$/.test(value);
  return (
    <input
      type="text"
      class="date-field"
      inputMode="numeric"
      placeholder={T.period.datePlaceholder}
      maxLength={10}
      value={value}
      aria-invalid={bad}
      onChange={(e) => onChange((e.target as HTMLInputElement).value.trim())}
    />
  );
}
