// The one line shown for a failed call, and its code. Pure: noticing an
// expired session is the caller's business (see commands/failures.ts).

export const sessionExpiredText = "Session expired";

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error === null || typeof error !== "object") return "Unknown error";
  const e = error as Record<string, unknown>;
  if (e.code === "NOT_AUTHENTICATED") return sessionExpiredText;
  if (typeof e.error === "string") return e.error;
  if (typeof e.message === "string") return e.message;
  try {
    const json = JSON.stringify(error);
    return typeof json === "string" ? json : "Unknown error";
  } catch {
    return "Unknown error"; // cyclic, or holds a BigInt
  }
}

// The code of a command error object, when it is a text.
export function errorCode(error: unknown): string | undefined {
  if (error === null || typeof error !== "object") return undefined;
  const code = (error as Record<string, unknown>).code;
  return typeof code === "string" ? code : undefined;
}
