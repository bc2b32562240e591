import { raiseSessionExpired } from "../lib/appEvents";
import { errorCode, errorText } from "../lib/errors";

// The text a screen shows for a failed call. Every failure shown passes
// through here, so an expired session is noticed whichever screen made the
// call.
export function failureText(error: unknown): string {
  if (errorCode(error) === "NOT_AUTHENTICATED") raiseSessionExpired();
  return errorText(error);
}
