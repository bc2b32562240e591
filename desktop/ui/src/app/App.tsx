// The root: the sign-in gate over the start sequence's answer, the forced
// password change, the system theme, and what happens when a session expires.
import { useCallback, useEffect, useMemo, useState } from "react";
import { BrowserRouter } from "react-router";
import { call } from "../commands";
import { CentredSpinner } from "../components/Spinner";
import { LoginScreen } from "../features/signin/LoginScreen";
import { NewPasswordScreen } from "../features/signin/NewPasswordScreen";
import { onAppEvent } from "../lib/appEvents";
import { applyTheme, onSystemThemeChange } from "../lib/theme";
import { createSessionExpiryHandler } from "./sessionExpiry";
import { SignedInFrame } from "./SignedInFrame";
import type { StartState } from "./startSequence";

export const passwordUpdatedMessage = "Password updated. Please sign in with your new password.";

// `start`: the start sequence, begun before the page first renders.
export function App({ start }: { start: Promise<StartState> }) {
  const [authenticated, setAuthenticated] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(true);
  const [expiredMessage, setExpiredMessage] = useState("");
  const [mustChangeUser, setMustChangeUser] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void start.then(({ signedIn, mustChange }) => {
      if (!live) return;
      setMustChangeUser(mustChange);
      setAuthenticated(signedIn);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [start]);

  useEffect(
    () =>
      onSystemThemeChange(() => {
        call("get_settings")
          .then((s) => s.theme === "system" && applyTheme("system"))
          .catch(() => applyTheme("system"));
      }),
    [],
  );

  useEffect(() => {
    const suppress = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", suppress);
    return () => document.removeEventListener("contextmenu", suppress);
  }, []);

  // One handler for the page's life: its guard and window outlive renders.
  const onExpired = useMemo(
    () =>
      createSessionExpiryHandler({
        now: () => Date.now(),
        refreshToken: () => call("refresh_token"),
        logout: () => call("logout"),
        checkAuth: () => call("check_auth"),
        reload: () => window.location.reload(),
        signedOut: (message) => {
          setExpiredMessage(message);
          setAuthenticated(false);
        },
      }),
    [],
  );
  useEffect(() => onAppEvent("session-expired", () => void onExpired()), [onExpired]);

  const onLogin = useCallback(async () => {
    setExpiredMessage("");
    try {
      const user = await call("get_current_user");
      setMustChangeUser(user?.must_change_password ? user.username : null);
    } catch {
      // Without the user the forced change is skipped for this sign-in.
    }
    setAuthenticated(true);
  }, []);

  if (loading || authenticated === null) return <CentredSpinner />;
  if (authenticated && mustChangeUser !== null)
    return (
      <NewPasswordScreen
        username={mustChangeUser}
        onChanged={() => {
          setMustChangeUser(null);
          setExpiredMessage(passwordUpdatedMessage);
          setAuthenticated(false);
        }}
      />
    );
  // The router only where there are routes: the sign-in screens have none.
  if (authenticated)
    return (
      <BrowserRouter>
        <SignedInFrame onSignedOut={() => setAuthenticated(false)} />
      </BrowserRouter>
    );
  return <LoginScreen onLogin={() => void onLogin()} expiredMessage={expiredMessage} />;
}
