import { describe, expect, it } from 'vitest';
import { backHash, parseRoute, routeHash, withoutFrom } from '../src/route';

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

  it.each([
    ['turn', 'p=d7&from=9', '#/task/9?p=d7'], // a turn opened from a task goes back to it
    ['turn', 'p=d7', '#/turns?p=d7'],
    ['turn', 'from=x&a=qwenwork', '#/turns?a=qwenwork'], // a "from" that names no task is dropped
    ['task', 'p=all&from=3', '#/tasks?p=all'],
    ['sources', '', '#/sources'],
  ])('leaving %s with %s goes to %s', (screen, query, hash) => {
    expect(backHash(screen as never, new URLSearchParams(query))).toBe(hash);
  });
});
