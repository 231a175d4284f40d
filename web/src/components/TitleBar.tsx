// The window has no system frame: this bar drags, maximises on double click
// and carries the three window buttons.
import { useEffect, useState } from 'preact/hooks';
import { invokeRaw } from '../ipc';
import { T } from '../texts';

const win = (cmd: string) => invokeRaw(`plugin:window|${cmd}`, { label: 'main' });

export function TitleBar() {
  const [maximized, setMaximized] = useState(false);
  const refresh = () =>
    void win('is_maximized')
      .then((m) => setMaximized(m === true))
      .catch(() => undefined);
  useEffect(() => {
    refresh();
    const on = () => refresh();
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  const toggle = () => void win('toggle_maximize').then(refresh, () => undefined);
  return (
    <div
      class="titlebar"
      onMouseDown={(e) => {
        if (e.button === 0 && e.detail === 1 && (e.target as HTMLElement).closest('button') === null) void win('start_dragging').catch(() => undefined);
      }}
      onDblClick={(e) => {
        if ((e.target as HTMLElement).closest('button') === null) toggle();
      }}
    >
      <img src="/app-icon.png" alt="" width={16} height={16} />
      <span class="titlebar-name">
        {T.appName} · {T.appTagline}
      </span>
      <span class="titlebar-buttons">
        <button type="button" aria-label={T.window.minimize} title={T.window.minimize} onClick={() => void win('minimize').catch(() => undefined)}>
          &#x2013;
        </button>
        <button type="button" aria-label={maximized ? T.window.restore : T.window.maximize} title={maximized ? T.window.restore : T.window.maximize} onClick={toggle}>
          {maximized ? '\u2750' : '\u2610'}
        </button>
        <button type="button" class="close" aria-label={T.window.close} title={T.window.close} onClick={() => void win('close').catch(() => undefined)}>
          &#x2715;
        </button>
      </span>
    </div>
  );
}
