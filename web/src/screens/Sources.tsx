import { useState } from 'preact/hooks';
import { useApp } from '../context';
import { errorMessage, invoke } from '../ipc';
import type { AgentStatus } from '../ipc/types';
import { formatInt, formatLocalTime } from '../format';
import { AGENT_NAME, T } from '../texts';
import { KeyValues, Section, SourceBadge, WarningsTable } from '../components/common';
import { Loaded, Skeleton, useLoad, ErrorBox } from '../components/load';

function Status({ s, onReviewed }: { s: AgentStatus; onReviewed: () => void }) {
  const [err, setErr] = useState<string | null>(null);
  const lines = s.fingerprint?.addition_lines ?? [];
  return (
    <Section title={T.sources.status(AGENT_NAME[s.agent])}>
      <KeyValues
        rows={[
          [T.sources.root, s.root === null ? '—' : `${s.root}（${s.root_found ? T.sources.found : T.sources.notFound}）`],
          [T.sources.files, formatInt(s.sources)],
          [T.sources.sessions, formatInt(s.sessions)],
          [T.sources.turns, formatInt(s.turns)],
          [T.sources.lastParsed, s.last_parsed_ms === null ? T.sources.never : formatLocalTime(s.last_parsed_ms)],
        ]}
      />
      <h4>{T.sources.warnings}</h4>
      <WarningsTable warnings={s.warnings} />
      <h4>{T.sources.structure}</h4>
      {lines.length === 0 ? (
        <p class="muted">{T.sources.noChange}</p>
      ) : (
        <>
          <p>{T.sources.additions}</p>
          <ul class="addition-lines">
            {lines.map((l, i) => (
              <li key={i}>
                <code>{l}</code>
              </li>
            ))}
          </ul>
          <button
            type="button"
            onClick={() =>
              invoke('review', { agent: s.agent }).then(
                () => onReviewed(),
                (e) => setErr(errorMessage(e)),
              )
            }
          >
            {T.sources.confirm}
          </button>
          {err && <ErrorBox error={err} />}
        </>
      )}
    </Section>
  );
}

export function SourcesScreen() {
  const { reloadTick } = useApp();
  const [again, setAgain] = useState(0);
  const [status, retryStatus] = useLoad(() => invoke('status'), [again], reloadTick);
  const [coverage, retryCoverage] = useLoad(() => invoke('coverage'), [], reloadTick);
  return (
    <div class="screen">
      <div class="screen-head">
        <h1>{T.sources.title}</h1>
      </div>
      <Loaded load={status} retry={retryStatus} skeleton={<Skeleton rows={6} />}>
        {(list) => (
          <>
            {list.map((s) => (
              <Status key={s.agent} s={s} onReviewed={() => setAgain((n) => n + 1)} />
            ))}
          </>
        )}
      </Loaded>
      <Section title={T.sources.coverage}>
        <Loaded load={coverage} retry={retryCoverage} skeleton={<Skeleton rows={10} />}>
          {(list) => (
            <div class="coverage">
              {list.map((c) => (
                <div key={c.agent} class="coverage-agent">
                  <h3>
                    {AGENT_NAME[c.agent]} <span class="muted">{T.sources.appliesTo} {c.applies_to}</span>
                  </h3>
                  {T.sources.howItArrives[c.agent] && <p class="muted how-it-arrives">{T.sources.howItArrives[c.agent]}</p>}
                  <table class="numbers wide">
                    <thead>
                      <tr>
                        <th>{T.sources.metric}</th>
                        <th>{T.col.source}</th>
                        <th class="note">{T.col.note}</th>
                      </tr>
                    </thead>
                    <tbody>
                      {c.rows.map((r) => (
                        <tr key={r.metric}>
                          <th>{T.coverageMetric[r.metric] ?? r.metric}</th>
                          <td>
                            <SourceBadge source={r.source} />
                          </td>
                          <td class="note">{r.note}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              ))}
            </div>
          )}
        </Loaded>
      </Section>
    </div>
  );
}
