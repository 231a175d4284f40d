// Two ways to reach the back end: the window's WebKit message handler, or the
// loopback HTTP front end of `kestrune --serve`. Both carry the same calls
// (name, JSON arguments) and the same events (name, JSON payload).

export interface Transport {
  readonly inWindow: boolean;
  call(name: string, args: unknown): Promise<unknown>;
  // Registers interest in an event on the back end and routes its payloads
  // to `deliver`; resolves to the id that `unsubscribe` takes.
  subscribe(event: string, deliver: (payload: unknown) => void): Promise<number>;
  unsubscribe(event: string, id: number): Promise<void>;
}

// The text of a failed command, exactly as the back end wrote it.
export class CommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CommandError';
  }
}

function errorText(raw: string): string {
  try {
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed === 'string') return parsed;
  } catch {
    // not JSON: the body is the text itself
  }
  return raw;
}

let nextHandler = 1;

// ---- window: WebKit script message handler with reply ----------------------

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    // Called by the window front end, on its own thread, for each event that
    // the page listens to.
    __kestrune_event__?: (event: string, payload: unknown) => void;
  }
}

export function windowHandler(): MessageHandler | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.webkit?.messageHandlers?.kestrune;
}

class WindowTransport implements Transport {
  readonly inWindow = true;
  private readonly handlers = new Map<number, { event: string; deliver: (p: unknown) => void }>();

  constructor(private readonly handler: MessageHandler) {
    window.__kestrune_event__ = (event, payload) => {
      for (const h of this.handlers.values()) if (h.event === event) h.deliver(payload);
    };
  }

  // The reply is {"ok": value} or {"error": text}.
  async call(name: string, args: unknown): Promise<unknown> {
    let reply: unknown;
    try {
      reply = await this.handler.postMessage({ cmd: name, args: args ?? {} });
    } catch (e) {
      throw new CommandError(errorText(e instanceof Error ? e.message : String(e)));
    }
    const envelope = (typeof reply === 'string' ? safeParse(reply) : reply) as { ok?: unknown; error?: unknown } | null;
    if (envelope && typeof envelope === 'object' && 'error' in envelope) throw new CommandError(String(envelope.error));
    if (envelope && typeof envelope === 'object' && 'ok' in envelope) return envelope.ok;
    throw new CommandError(`unexpected reply to ${name}`);
  }

  async subscribe(event: string, deliver: (payload: unknown) => void): Promise<number> {
    const handler = nextHandler++;
    this.handlers.set(handler, { event, deliver });
    try {
      const id = await this.call('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
      if (typeof id === 'number' && id !== handler) {
        this.handlers.delete(handler);
        this.handlers.set(id, { event, deliver });
        return id;
      }
      return handler;
    } catch (e) {
      this.handlers.delete(handler);
      throw e;
    }
  }

  async unsubscribe(event: string, id: number): Promise<void> {
    this.handlers.delete(id);
    await this.call('plugin:event|unlisten', { event, eventId: id });
  }
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// ---- loopback HTTP: POST /ipc/NAME, GET /events (server-sent events) -------

class HttpTransport implements Transport {
  readonly inWindow = false;
  private source: EventSource | null = null;
  private page: string | null = null;
  private pageWaiters: ((page: string) => void)[] = [];
  private readonly subs = new Map<number, { event: string; deliver: (p: unknown) => void }>();
  private readonly attached = new Set<string>();

  private open(): void {
    if (this.source) return;
    const source = new EventSource('/events');
    this.source = source;
    const onReady = (ev: MessageEvent) => {
      const data = safeParse(String(ev.data)) as { page?: unknown } | null;
      if (!data || typeof data !== 'object' || data.page === undefined) return;
      const page = String(data.page);
      const renewed = this.page !== null && this.page !== page;
      this.page = page;
      for (const w of this.pageWaiters.splice(0)) w(page);
      // A reconnected stream is a new page to the server: listen again.
      if (renewed) void this.relisten();
    };
    source.addEventListener('ready', onReady as EventListener);
    source.onmessage = onReady;
  }

  private pageId(): Promise<string> {
    this.open();
    if (this.page !== null) return Promise.resolve(this.page);
    return new Promise((resolve) => this.pageWaiters.push(resolve));
  }

  private attach(event: string): void {
    if (!this.source || this.attached.has(event)) return;
    this.attached.add(event);
    this.source.addEventListener(event, ((ev: MessageEvent) => {
      const payload = safeParse(String(ev.data));
      for (const s of this.subs.values()) if (s.event === event) s.deliver(payload);
    }) as EventListener);
  }

  private async relisten(): Promise<void> {
    const old = [...this.subs.entries()];
    this.subs.clear();
    for (const [, s] of old) {
      try {
        await this.subscribe(s.event, s.deliver);
      } catch {
        // the next reconnect tries again
      }
    }
  }

  async call(name: string, args: unknown): Promise<unknown> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (this.page !== null) headers['X-Kestrune-Page'] = this.page;
    return this.post(name, args, headers);
  }

  private async post(name: string, args: unknown, headers: Record<string, string>): Promise<unknown> {
    let res: Response;
    try {
      res = await fetch('/ipc/' + encodeURIComponent(name), {
        method: 'POST',
        headers,
        body: JSON.stringify(args ?? {}),
        credentials: 'same-origin',
      });
    } catch (e) {
      throw new CommandError(e instanceof Error ? e.message : String(e));
    }
    const body = await res.text();
    if (!res.ok) throw new CommandError(errorText(body));
    return body === '' ? null : JSON.parse(body);
  }

  async subscribe(event: string, deliver: (payload: unknown) => void): Promise<number> {
    const page = await this.pageId();
    this.attach(event);
    const handler = nextHandler++;
    const answer = await this.post(
      'plugin:event|listen',
      { event, target: { kind: 'Any' }, handler },
      { 'Content-Type': 'application/json', 'X-Kestrune-Page': page },
    );
    const id = typeof answer === 'number' ? answer : handler;
    this.subs.set(id, { event, deliver });
    return id;
  }

  async unsubscribe(event: string, id: number): Promise<void> {
    this.subs.delete(id);
    await this.call('plugin:event|unlisten', { event, eventId: id });
  }
}

export function detectTransport(): Transport {
  const handler = windowHandler();
  return handler ? new WindowTransport(handler) : new HttpTransport();
}
