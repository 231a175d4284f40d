import { afterEach, describe, expect, it } from 'vitest';
import { CommandError, detectTransport } from '../src/ipc/transport';

const g = globalThis as unknown as Record<string, unknown>;
afterEach(() => {
  delete g.window;
  delete g.fetch;
  delete g.EventSource;
});

describe('the window front end', () => {
  function fakeWindow(reply: (msg: { cmd: string; args: unknown }) => unknown) {
    const sent: { cmd: string; args: unknown }[] = [];
    const win: Record<string, unknown> = {
      webkit: { messageHandlers: { kestrune: { postMessage: async (m: { cmd: string; args: unknown }) => (sent.push(m), reply(m)) } } },
    };
    g.window = win;
    return { win, sent };
  }

  it('answers the ok value, and the error text as a CommandError', async () => {
    const { sent } = fakeWindow((m) => (m.cmd === 'app_version' ? { ok: '0.1.0' } : { error: '本地库的锁坏了' }));
    const t = detectTransport();
    expect(t.inWindow).toBe(true);
    await expect(t.call('app_version', {})).resolves.toBe('0.1.0');
    const err = (await t.call('scan', { force: false }).catch((e: unknown) => e)) as CommandError;
    expect(err).toBeInstanceOf(CommandError);
    expect(err.message).toBe('本地库的锁坏了');
    expect(sent[1]).toEqual({ cmd: 'scan', args: { force: false } });
  });

  it('delivers events by name once listened, and no more after unlisten', async () => {
    const { win, sent } = fakeWindow((m) => ({ ok: m.cmd === 'plugin:event|listen' ? (m.args as { handler: number }).handler : null }));
    const t = detectTransport();
    const got: unknown[] = [];
    const id = await t.subscribe('scan-progress', (p) => got.push(p));
    expect(sent[0]).toEqual({ cmd: 'plugin:event|listen', args: { event: 'scan-progress', target: { kind: 'Any' }, handler: id } });
    const emit = win.__kestrune_event__ as (n: string, p: unknown) => void;
    emit('scan-progress', { phase: 'parsing', done: 1, total: 2 });
    emit('data-updated', { agents: [] });
    await t.unsubscribe('scan-progress', id);
    emit('scan-progress', { phase: 'done', done: 2, total: 2 });
    expect(got).toEqual([{ phase: 'parsing', done: 1, total: 2 }]);
    expect(sent[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'scan-progress', eventId: id } });
  });
});

describe('the loopback front end', () => {
  class FakeSource {
    static last: FakeSource;
    listeners = new Map<string, ((ev: { data: string }) => void)[]>();
    onmessage: ((ev: { data: string }) => void) | null = null;
    constructor(public url: string) {
      FakeSource.last = this;
    }
    addEventListener(name: string, fn: (ev: { data: string }) => void) {
      this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
    }
    fire(name: string, data: unknown) {
      for (const fn of this.listeners.get(name) ?? []) fn({ data: JSON.stringify(data) });
    }
  }

  function fakeServer(answer: (name: string, body: unknown) => [number, unknown]) {
    const requests: { url: string; headers: Record<string, string>; body: unknown }[] = [];
    g.EventSource = FakeSource;
    g.fetch = async (url: string, init: { headers: Record<string, string>; body: string }) => {
      const body = JSON.parse(init.body);
      requests.push({ url, headers: init.headers, body });
      const [status, value] = answer(decodeURIComponent(url.slice('/ipc/'.length)), body);
      return { ok: status === 200, status, text: async () => JSON.stringify(value) };
    };
    return requests;
  }

  it('turns a 500 into a CommandError with the back end text', async () => {
    fakeServer(() => [500, 'invalid args `force` for command `scan`: command scan missing required key force']);
    const err = (await detectTransport().call('scan', {}).catch((e: unknown) => e)) as CommandError;
    expect(err).toBeInstanceOf(CommandError);
    expect(err.message).toBe('invalid args `force` for command `scan`: command scan missing required key force');
  });

  it('listens as the page the stream named, and routes named events', async () => {
    const requests = fakeServer((name, body) => [200, name === 'plugin:event|listen' ? (body as { handler: number }).handler : null]);
    const t = detectTransport();
    const got: unknown[] = [];
    const pending = t.subscribe('kestrune://update-progress', (p) => got.push(p));
    FakeSource.last.fire('ready', { page: 7 });
    const id = await pending;
    expect(requests[0].url).toBe('/ipc/plugin%3Aevent%7Clisten');
    expect(requests[0].headers['X-Kestrune-Page']).toBe('7');
    expect(requests[0].body).toEqual({ event: 'kestrune://update-progress', target: { kind: 'Any' }, handler: id });
    FakeSource.last.fire('kestrune://update-progress', { phase: 'downloading', downloaded: 5, total: null, percent: null });
    FakeSource.last.fire('scan-progress', { phase: 'done' });
    expect(got).toEqual([{ phase: 'downloading', downloaded: 5, total: null, percent: null }]);
  });
});
