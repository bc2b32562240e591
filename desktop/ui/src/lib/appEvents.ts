// The page's own event bus: not connected to the native side. Screens raise
// these when something concerns the whole interface; listeners subscribe by
// name while their component is shown and unsubscribe when it goes away.

export type AppEventName = "session-expired" | "account-reauth-required" | "accounts-changed";

// The account whose password must be asked for again.
export interface ReauthAccount {
  serverUrl: string;
  username: string;
}

export const appEvents: EventTarget = new EventTarget();

export function raiseSessionExpired(): void {
  appEvents.dispatchEvent(new Event("session-expired"));
}

export function raiseAccountReauthRequired(account: ReauthAccount): void {
  appEvents.dispatchEvent(new CustomEvent<ReauthAccount>("account-reauth-required", { detail: account }));
}

export function raiseAccountsChanged(): void {
  appEvents.dispatchEvent(new Event("accounts-changed"));
}

// Subscribes `listener` to `name`; resolves nothing, returns the function
// that ends the subscription (for an effect's clean-up).
export function onAppEvent(name: AppEventName, listener: (event: Event) => void): () => void {
  appEvents.addEventListener(name, listener);
  return () => appEvents.removeEventListener(name, listener);
}
