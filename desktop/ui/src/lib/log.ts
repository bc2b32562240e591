import { failureText } from "../commands/failures";

// Where a failure goes that has no place on screen: the page's log (its
// console; the native side has no log command for the page). Never dropped.
export function logFailure(what: string, error: unknown): void {
  console.error(`${what}:`, failureText(error));
}
