import type { CommandName, Commands, EventName, Events } from './types';
import { CommandError, detectTransport, type Transport } from './transport';

export { CommandError };
export type { Transport };

let transport: Transport | null = null;

function current(): Transport {
  if (!transport) transport = detectTransport();
  return transport;
}

// Tests put a fake back end in place of the real one.
export function setTransport(t: Transport | null): void {
  transport = t;
}

export function inWindow(): boolean {
  return current().inWindow;
}

export async function invoke<N extends CommandName>(name: N, args?: Commands[N][0]): Promise<Commands[N][1]> {
  return (await current().call(name, args ?? {})) as Commands[N][1];
}

// Calls outside the 24 (the shell's window commands).
export function invokeRaw(name: string, args: unknown = {}): Promise<unknown> {
  return current().call(name, args);
}

export type Unlisten = () => void;

export function listen<E extends EventName>(event: E, fn: (payload: Events[E]) => void): Promise<Unlisten> {
  const t = current();
  return t.subscribe(event, (p) => fn(p as Events[E])).then((id) => () => {
    void t.unsubscribe(event, id).catch(() => undefined);
  });
}

export function errorMessage(e: unknown): string {
  if (e instanceof CommandError) return e.message;
  if (e instanceof Error) return e.message;
  return String(e);
}
