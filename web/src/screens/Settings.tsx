import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp } from '../context';
import { errorMessage, invoke, listen } from '../ipc';
import type { UpdateCheck, UpdateProgress } from '../ipc/types';
import { installArgs, updateBar } from '../updatestate';
import { T } from '../texts';
import { Bar, Confirm, KeyValues, Section } from '../components/common';
import { ErrorBox, Loaded, Skeleton, useLoad } from '../components/load';

export function SettingsScreen() {
  const { reloadTick, notify } = useApp();
  const [settings, retry] = useLoad(() => invoke('settings'), [], reloadTick);
  const [version] = useLoad(() => invoke('app_version'), [], 0);
  const [showTitles, setShowTitles] = useState<boolean | null>(null);
  const [err, setErr] = useState<string | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  useEffect(() => {
    if (settings.kind === 'ready') setShowTitles(settings.value.show_titles);
  }, [settings]);

  return (
    <div class="screen">
      <div class="screen-head">
        <h1>{T.settings.title}</h1>
      </div>
      <Section title={T.settings.showTitles}>
        <Loaded load={settings} retry={retry} skeleton={<Skeleton rows={2} />}>
          {() => (
            <>
              <label class="check">
                <input
                  type="checkbox"
                  checked={showTitles === true}
                  onChange={(e) => {
                    const show = (e.target as HTMLInputElement).checked;
                    invoke('set_show_titles', { show }).then(
                      (s) => {
                        setShowTitles(s.show_titles);
                        setErr(null);
                      },
                      (x) => setErr(errorMessage(x)),
                    );
                  }}
                />
                {T.settings.showTitles}
              </label>
              <p class="muted">{T.settings.showTitlesOffNote}</p>
            </>
          )}
        </Loaded>
      </Section>
      <Section title={T.settings.clear}>
        <p class="muted">{T.settings.clearNote}</p>
        <button type="button" class="danger" onClick={() => setConfirmClear(true)}>
          {T.settings.clear}
        </button>
      </Section>
      {err && <ErrorBox error={err} />}
      <Section title={T.settings.version}>
        <KeyValues rows={[[T.settings.version, version.kind === 'ready' ? version.value : version.kind === 'error' ? version.error : '…']]} />
        <Updater />
      </Section>
      {confirmClear && (
        <Confirm
          text={T.settings.confirmClear}
          onNo={() => setConfirmClear(false)}
          onYes={() => {
            setConfirmClear(false);
            invoke('clear_store').then(
              () => {
                notify(T.settings.cleared);
                setErr(null);
              },
              (x) => setErr(errorMessage(x)),
            );
          }}
        />
      )}
    </div>
  );
}

// Checks only when asked; installs exactly what the check answered.
function Updater() {
  const [check, setCheck] = useState<{ kind: 'idle' } | { kind: 'busy' } | { kind: 'done'; value: UpdateCheck } | { kind: 'error'; error: string }>({ kind: 'idle' });
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const pending = useRef<UpdateProgress | null>(null);
  const frame = useRef(0);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    void listen('kestrune://update-progress', (p) => {
      pending.current = p;
      if (frame.current) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        setProgress(pending.current);
      });
    }).then((u) => (unlisten = u), () => undefined);
    return () => {
      cancelAnimationFrame(frame.current);
      unlisten?.();
    };
  }, []);

  const runCheck = () => {
    setCheck({ kind: 'busy' });
    invoke('check_update').then(
      (value) => setCheck({ kind: 'done', value }),
      (e) => setCheck({ kind: 'error', error: `${T.settings.checkFailed}${errorMessage(e)}` }),
    );
  };

  const install = (c: UpdateCheck) => {
    const args = installArgs(c);
    if (args === null) return;
    setInstalling(true);
    setInstallError(null);
    invoke('install_update', args).then(
      () => undefined,
      (e) => {
        setInstalling(false);
        setInstallError(errorMessage(e));
      },
    );
  };

  return (
    <div class="updater">
      <button type="button" disabled={check.kind === 'busy' || installing} onClick={runCheck}>
        {check.kind === 'busy' ? T.settings.checking : T.settings.checkUpdate}
      </button>
      {check.kind === 'error' && <ErrorBox error={check.error} onRetry={runCheck} />}
      {check.kind === 'done' && !check.value.has_update && (
        <p role="status">
          {T.settings.upToDate}（{check.value.current_version}）
        </p>
      )}
      {check.kind === 'done' && check.value.has_update && (
        <div class="update-offer">
          <p>
            {T.settings.latest}：<b>{check.value.latest_version}</b>
            {check.value.pub_date ? `（${check.value.pub_date}）` : ''}
          </p>
          {check.value.notes && (
            <>
              <h4>{T.settings.notes}</h4>
              <pre class="notes">{check.value.notes}</pre>
            </>
          )}
          <button type="button" class="primary" disabled={installing} onClick={() => install(check.value)}>
            {T.settings.install}
          </button>
          {installing && progress && <Bar {...updateBar(progress)} />}
          {installError && <ErrorBox error={installError} />}
        </div>
      )}
    </div>
  );
}
