import { failureText } from "../commands/failures";

// Where a failure goes that has no place on screen: the page's log (its
// console; the native side has no log command for the page). Never dropped.
export function logFailure(what: string, error: unknown): void {
  console.error(`${what}:`, failureText(error));
}

// The end of a promise whose failure its own code has already put on screen
// (and rethrown for callers that wait on it).
export function shownAlready(): void {}
