// Drops answers to requests that a newer request of the same key has
// replaced: an answer to an older filter never paints over a newer one.
export class Latest {
  private seq = 0;

  begin(): () => boolean {
    const mine = ++this.seq;
    return () => mine === this.seq;
  }

  async run<T>(work: () => Promise<T>, apply: (value: T) => void, fail?: (e: unknown) => void): Promise<void> {
    const current = this.begin();
    try {
      const value = await work();
      if (current()) apply(value);
    } catch (e) {
      if (current() && fail) fail(e);
    }
  }
}
