// The upload dialog's progress, thinned as `uploadDrawDelay` says. The
// dialog alone follows it, so payloads arriving by the thousand redraw
// neither the screen nor its file list.
import type { UploadProgress } from "../../commands/records";
import { uploadDrawDelay, type Drawn } from "./transferTexts";

export class UploadProgressFeed {
  private shown: UploadProgress | null = null;
  private last: Drawn | null = null;
  private waiting: UploadProgress | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly listeners = new Set<() => void>();

  push(payload: UploadProgress): void {
    const delay = uploadDrawDelay(payload, Date.now(), this.last);
    if (delay === 0) {
      this.stopWaiting();
      this.draw(payload);
      return;
    }
    this.waiting = payload;
    this.timer ??= setTimeout(() => {
      this.timer = undefined;
      const next = this.waiting;
      this.waiting = null;
      if (next) this.draw(next);
    }, delay);
  }

  // A new upload, or none: nothing shown, and nothing of the last one
  // left to be drawn later.
  reset(): void {
    this.stopWaiting();
    this.last = null;
    if (this.shown !== null) {
      this.shown = null;
      this.notify();
    }
  }

  readonly current = (): UploadProgress | null => this.shown;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private draw(payload: UploadProgress): void {
    this.last = { at: Date.now(), phase: payload.phase };
    this.shown = payload;
    this.notify();
  }

  private stopWaiting(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.waiting = null;
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }
}
