// The lines of the current engine tool run. A compile can print hundreds of
// thousands of lines, one native event each: they are kept in one growing
// array outside React state, and readers are told at most once per frame.

type Listener = () => void;

const nextFrame: (run: () => void) => void =
  typeof requestAnimationFrame === "function"
    ? (run) => void requestAnimationFrame(run)
    : (run) => void setTimeout(run, 16);

export class BuildOutput {
  private list: string[] = [];
  private listeners = new Set<Listener>();
  private flushQueued = false;
  // Changes with every batch readers are told about.
  private shownVersion = 0;

  get lines(): readonly string[] {
    return this.list;
  }

  get version(): number {
    return this.shownVersion;
  }

  append(line: string): void {
    this.list.push(line);
    this.queueFlush();
  }

  // A new run: the lines become `first` (none, or the flow's first line).
  reset(first: readonly string[] = []): void {
    this.list = [...first];
    this.queueFlush();
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.shownVersion;

  private queueFlush(): void {
    if (this.flushQueued) return;
    this.flushQueued = true;
    nextFrame(() => {
      this.flushQueued = false;
      this.shownVersion++;
      for (const listener of [...this.listeners]) listener();
    });
  }
}
