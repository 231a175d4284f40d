import { describe, expect, it } from 'vitest';
import { Latest } from '../src/latest';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('answers to older requests', () => {
  it('are dropped when a newer one was asked', async () => {
    const latest = new Latest();
    const shown: string[] = [];
    const older = deferred<string>();
    const newer = deferred<string>();
    const a = latest.run(() => older.promise, (v) => shown.push(v));
    const b = latest.run(() => newer.promise, (v) => shown.push(v));
    newer.resolve('7 天');
    await b;
    older.resolve('30 天');
    await a;
    expect(shown).toEqual(['7 天']);
  });

  it('drop older failures too', async () => {
    const latest = new Latest();
    const errors: unknown[] = [];
    const older = deferred<string>();
    const a = latest.run(async () => { await older.promise; throw new Error('old'); }, () => undefined, (e) => errors.push(e));
    await latest.run(async () => 'new', () => undefined, (e) => errors.push(e));
    older.resolve('x');
    await a;
    expect(errors).toEqual([]);
  });
});
