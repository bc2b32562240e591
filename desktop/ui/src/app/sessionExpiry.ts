// What the page does when a call finds the session expired: one renewal
// at a time, and no second one within ten seconds of the last, so renewed
// sessions that keep failing cannot loop.

export const expiryWindowMs = 10_000;
export const sessionExpiredMessage = "Your session has expired. Please sign in again.";

export interface ExpiryDeps {
  now(): number;
  refreshToken(): Promise<boolean>;
  logout(): Promise<unknown>;
  checkAuth(): Promise<boolean>;
  reload(): void;
  // Back to the sign-in screen with `message`.
  signedOut(message: string): void;
}

export function createSessionExpiryHandler(deps: ExpiryDeps): () => Promise<void> {
  let inProgress = false;
  let lastExpiry: number | null = null;
  return async () => {
    if (inProgress) return;
    const now = deps.now();
    if (lastExpiry !== null && now - lastExpiry < expiryWindowMs) {
      lastExpiry = now;
      deps.signedOut(sessionExpiredMessage);
      return;
    }
    lastExpiry = now;
    inProgress = true;
    try {
      if (await deps.refreshToken().catch(() => false)) return;
      await deps.logout().catch(() => undefined);
      if (await deps.checkAuth().catch(() => false)) {
        deps.reload();
        return;
      }
      deps.signedOut(sessionExpiredMessage);
    } finally {
      inProgress = false;
    }
  };
}
