import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorMessage, inWindow, invoke, listen } from './ipc';
import type { ScanProgress } from './ipc/types';
import { Ctx, type AppCtx } from './context';
import { filterFromQuery, filterToQuery, type FilterState } from './period';
import { backHash, listOf, navigate, routeHash, useRoute, withoutFrom, type Screen } from './route';
import { IDLE, scanAnswered, scanFailed, scanProgress, scanStarted, type ScanState } from './scanstate';
import { T } from './texts';
import { Confirm } from './components/common';
import { ErrorBox } from './components/load';
import { FilterBar } from './components/FilterBar';
import { ScanProgressBar, ScanReport } from './components/ScanPanel';
import { TitleBar } from './components/TitleBar';
import { installTooltips } from './components/tooltip';
import { OverviewScreen } from './screens/Overview';
import { TasksScreen, TaskScreen } from './screens/Tasks';
import { TurnsScreen } from './screens/Turns';
import { TurnScreen } from './screens/Turn';
import { SourcesScreen } from './screens/Sources';
import { BenchmarksScreen } from './screens/Benchmarks';
import { SettingsScreen } from './screens/Settings';

const NAV: [Screen, string][] = [
  ['overview', T.nav.overview],
  ['tasks', T.nav.tasks],
  ['turns', T.nav.turns],
  ['sources', T.nav.sources],
  ['benchmarks', T.nav.benchmarks],
  ['settings', T.nav.settings],
];

const FILTERED: Screen[] = ['overview', 'tasks', 'turns'];

export function App() {
  const route = useRoute();
  const filter = useMemo(() => filterFromQuery(route.query), [route.query.toString()]);
  const [reloadTick, setReloadTick] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [scanState, setScanState] = useState<ScanState>(IDLE);
  const [scanned, setScanned] = useState<boolean | null>(null);
  const [setupError, setSetupError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [confirmFull, setConfirmFull] = useState(false);
  const listening = useRef<Promise<unknown> | null>(null);
  const scanning = useRef(false);
  const noticeTimer = useRef(0);
  const windowed = useMemo(() => inWindow(), []);

  const notify = useCallback((text: string) => {
    setNotice(text);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = window.setTimeout(() => setNotice(null), 4000);
  }, []);

  const reload = useCallback(() => {
    setNow(Date.now());
    setReloadTick((t) => t + 1);
  }, []);

  // Events: progress repaints the bar at most once a frame.
  useEffect(() => {
    let pending: ScanProgress | null = null;
    let frame = 0;
    const unlisten: (() => void)[] = [];
    listening.current = Promise.all([
      listen('scan-progress', (ev) => {
        pending = ev;
        if (frame) return;
        frame = requestAnimationFrame(() => {
          frame = 0;
          const p = pending;
          pending = null;
          if (p) setScanState((s) => scanProgress(s, p));
        });
      }).then((u) => unlisten.push(u)),
      listen('data-updated', () => {
        notify(T.dataUpdated);
        reload();
      }).then((u) => unlisten.push(u)),
    ]).catch(() => undefined);
    return () => {
      cancelAnimationFrame(frame);
      unlisten.forEach((u) => u());
    };
  }, []);

  const scan = useCallback(async (force: boolean) => {
    if (scanning.current) return;
    scanning.current = true;
    await listening.current;
    setScanState(scanStarted());
    try {
      const result = await invoke('scan', { force });
      setScanState(scanAnswered(result));
      setScanned(true);
    } catch (e) {
      setScanState(scanFailed(errorMessage(e)));
      setScanned((s) => s ?? false);
    } finally {
      scanning.current = false;
      reload();
    }
  }, []);

  // First start: when nothing was ever scanned, scan once without being asked.
  // A cache that the set-up could not open answers every cache command with
  // the same text: then that text fills the screen. Any other failure of
  // `status` is only that command's.
  const checkStatus = useCallback(async () => {
    try {
      const status = await invoke('status');
      setSetupError(null);
      const wb = status.find((s) => s.agent === 'workbuddy');
      const ever = wb ? wb.sources > 0 || wb.last_parsed_ms !== null : false;
      if (ever) {
        setScanned(true);
      } else {
        // The scan's own bar from the first paint on: no "never scanned"
        // prompt shows while the scan that answers it is starting.
        setScanState(scanStarted());
        void scan(false);
      }
    } catch (e) {
      const text = errorMessage(e);
      const other = await invoke('settings').then(
        () => null,
        (x) => errorMessage(x),
      );
      setSetupError(other === text ? text : null);
    }
  }, []);
  useEffect(() => void checkStatus(), []);
  useEffect(() => installTooltips(), []);

  const setFilter = useCallback(
    (f: FilterState) => {
      setNow(Date.now());
      navigate(routeHash(route.screen, route.id, filterToQuery(f)), true);
    },
    [route.screen, route.id],
  );

  // Esc leaves a detail for its list, where the row gets the focus again.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const t = e.target as HTMLElement;
      if (t.closest('.modal-back') || ((t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA') && (t as HTMLInputElement).value)) return;
      if (route.screen === 'turn' || route.screen === 'task') {
        e.preventDefault();
        navigate(backHash(route.screen, route.query));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [route]);

  const ctx: AppCtx = { filter, setFilter, reloadTick, scan, scanState, scanned, notify, now };

  if (setupError !== null) {
    return (
      <div class="app">
        {windowed && <TitleBar />}
        <main class="setup-failed">
          <h1>{T.state.setupFailed}</h1>
          <ErrorBox error={setupError} onRetry={() => void checkStatus()} />
        </main>
      </div>
    );
  }

  const query = withoutFrom(route.query);
  const active = listOf(route.screen);
  const running = scanState.kind === 'running';

  return (
    <Ctx.Provider value={ctx}>
      <div class={windowed ? 'app windowed' : 'app'}>
        {windowed && <TitleBar />}
        <header class="topbar">
          <nav class="tabs" aria-label={T.pagesLabel}>
            {NAV.map(([screen, text]) => (
              <a key={screen} href={routeHash(screen, null, query)} class={active === screen ? 'tab on' : 'tab'} aria-current={active === screen ? 'page' : undefined}>
                {text}
              </a>
            ))}
          </nav>
          <div class="scan-buttons">
            <button type="button" class="primary" disabled={running} onClick={() => void scan(false)}>
              {running ? T.scan.running : T.scan.button}
            </button>
            <button type="button" disabled={running} onClick={() => setConfirmFull(true)}>
              {T.scan.full}
            </button>
          </div>
        </header>
        <ScanProgressBar state={scanState} />
        <ScanReport state={scanState} onClose={() => setScanState(IDLE)} />
        {FILTERED.includes(route.screen) && <FilterBar />}
        <main class="content" id="content">
          {route.screen === 'overview' && <OverviewScreen />}
          {route.screen === 'tasks' && <TasksScreen />}
          {route.screen === 'task' && <TaskScreen id={route.id!} />}
          {route.screen === 'turns' && <TurnsScreen />}
          {route.screen === 'turn' && <TurnScreen id={route.id!} />}
          {route.screen === 'sources' && <SourcesScreen />}
          {route.screen === 'benchmarks' && <BenchmarksScreen />}
          {route.screen === 'settings' && <SettingsScreen />}
        </main>
        <div class="notice" aria-live="polite">
          {notice && <span>{notice}</span>}
        </div>
        {confirmFull && (
          <Confirm
            text={T.scan.confirmFull}
            onNo={() => setConfirmFull(false)}
            onYes={() => {
              setConfirmFull(false);
              void scan(true);
            }}
          />
        )}
      </div>
    </Ctx.Provider>
  );
}
