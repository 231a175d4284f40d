import { describe, expect, it } from 'vitest';
import { parseRoute, routeHash, withoutFrom } from '../src/route';

describe('the hash route', () => {
  it.each([
    ['#/turn/42?p=d7&a=workbuddy', 'turn', 42, 'p=d7&a=workbuddy'],
    ['#/tasks', 'tasks', null, ''],
    ['', 'overview', null, ''],
    ['#/nowhere/3', 'overview', 3, ''],
    ['#/task', 'tasks', null, ''], // a detail without its id falls back to its list
    ['#/turn/abc?p=all', 'turns', null, 'p=all'],
  ])('%s is %s %s', (hash, screen, id, query) => {
    const r = parseRoute(hash);
    expect([r.screen, r.id, r.query.toString()]).toEqual([screen, id, query]);
  });

  it('keeps the filter when a detail is opened and left', () => {
    const q = new URLSearchParams('p=d7&from=9');
    expect(routeHash('turns', null, withoutFrom(q))).toBe('#/turns?p=d7');
    expect(routeHash('turn', 5, q)).toBe('#/turn/5?p=d7&from=9');
  });
});
