// The place in the page, kept in the hash so that a reload keeps it:
// "#/turn/42?p=d7&a=workbuddy".
import { useEffect, useState } from 'preact/hooks';

export type Screen = 'overview' | 'tasks' | 'task' | 'turns' | 'turn' | 'sources' | 'benchmarks' | 'settings';

export interface Route {
  screen: Screen;
  id: number | null;
  query: URLSearchParams;
}

const SCREENS: readonly Screen[] = ['overview', 'tasks', 'task', 'turns', 'turn', 'sources', 'benchmarks', 'settings'];

export function parseRoute(hash: string): Route {
  const text = hash.replace(/^#\/?/, '');
  const [path, search = ''] = text.split('?', 2);
  const [name, idText] = path.split('/');
  const screen = (SCREENS as string[]).includes(name) ? (name as Screen) : 'overview';
  const id = idText !== undefined && /^-?\d+$/.test(idText) ? Number(idText) : null;
  if ((screen === 'task' || screen === 'turn') && id === null) return { screen: screen === 'task' ? 'tasks' : 'turns', id: null, query: new URLSearchParams(search) };
  return { screen, id, query: new URLSearchParams(search) };
}

export function routeHash(screen: Screen, id: number | null, query: URLSearchParams): string {
  const q = query.toString();
  return `#/${screen}${id !== null ? '/' + id : ''}${q ? '?' + q : ''}`;
}

export function navigate(hash: string, replace = false): void {
  if (location.hash === hash) return;
  if (replace) history.replaceState(null, '', hash);
  else location.hash = hash;
  if (replace) window.dispatchEvent(new HashChangeEvent('hashchange'));
}

export function useRoute(): Route {
  const [route, setRoute] = useState(() => parseRoute(location.hash));
  useEffect(() => {
    const on = () => setRoute(parseRoute(location.hash));
    window.addEventListener('hashchange', on);
    return () => window.removeEventListener('hashchange', on);
  }, []);
  return route;
}

// The list a detail was opened from rides along as "from"; lists drop it.
export function withoutFrom(q: URLSearchParams): URLSearchParams {
  const c = new URLSearchParams(q);
  c.delete('from');
  return c;
}

// The query of the page's place now, for a screen that links on with it.
export function currentQuery(): URLSearchParams {
  return parseRoute(location.hash).query;
}

// The same without "from", for links to lists and from lists to details.
export function listQuery(): URLSearchParams {
  return withoutFrom(currentQuery());
}

// The list a screen belongs to: a detail's own list, else the screen itself.
export function listOf(screen: Screen): Screen {
  return screen === 'task' ? 'tasks' : screen === 'turn' ? 'turns' : screen;
}

// Where leaving a detail goes: a turn opened from a task goes back to that
// task, any other detail to its list, with the filter kept.
export function backHash(screen: Screen, query: URLSearchParams): string {
  const from = query.get('from');
  if (screen === 'turn' && from !== null && /^\d+$/.test(from)) return routeHash('task', Number(from), withoutFrom(query));
  return routeHash(listOf(screen), null, withoutFrom(query));
}
