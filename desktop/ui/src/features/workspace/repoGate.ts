// The native side has one open repository, and its data commands act on
// whichever that is when they arrive. The gate keeps every command of a tab
// on that tab: a switch waits until the commands already sent for the open
// tab have settled (a transfer only until it has started), and nothing is
// sent while a switch is on its way, nor for a tab that is no longer open.

import { logFailure } from "../../lib/log";

export class DroppedForSwitch extends Error {
  constructor() {
    super("dropped: another workspace was opened");
  }
}

export class RepoGate {
  private openTab: string | null = null;
  private inFlight = new Set<Promise<unknown>>();
  private switching: Promise<unknown> | null = null;

  // The tab the native side has open, when it was opened without the gate
  // (at start-up, or by a clone or an open that answered it).
  setOpen(tabId: string | null): void {
    this.openTab = tabId;
  }

  get open(): string | null {
    return this.openTab;
  }

  // Sends `send` for `tabId`, once no switch is on its way; refuses with
  // DroppedForSwitch when another tab is open by then. `started`, for a
  // transfer, ends its hold on switches before it settles.
  async run<T>(tabId: string, send: () => Promise<T>, started?: Promise<unknown>): Promise<T> {
    while (this.switching) await Promise.allSettled([this.switching]);
    if (this.openTab !== tabId) throw new DroppedForSwitch();
    const reply = send();
    const hold = started ? Promise.race([reply, started]) : reply;
    const held = hold.then(
      () => {},
      () => {},
    );
    this.inFlight.add(held);
    void held.then(() => this.inFlight.delete(held));
    return reply;
  }

  // Makes `tabId` the open tab with `send` (the switch command), after the
  // commands in flight for the open tab have settled. On failure the open
  // tab stays as it was.
  switchTo<T>(tabId: string | null, send: () => Promise<T>): Promise<T> {
    return this.replaceOpen(send, () => tabId);
  }

  // The same for a command that opens a workspace named by its answer (a
  // clone, an open, a new repository).
  async replaceOpen<T>(send: () => Promise<T>, tabOf: (result: T) => string | null): Promise<T> {
    while (this.switching) await Promise.allSettled([this.switching]);
    const done = (async () => {
      await Promise.all([...this.inFlight]);
      const result = await send();
      this.openTab = tabOf(result);
      return result;
    })();
    this.switching = done;
    try {
      return await done;
    } finally {
      if (this.switching === done) this.switching = null;
    }
  }
}

// Logs a failed tab command, but not one dropped because another workspace
// was opened meanwhile: that one was never sent.
export function logUnlessDropped(what: string): (error: unknown) => void {
  return (error) => {
    if (!(error instanceof DroppedForSwitch)) logFailure(what, error);
  };
}
