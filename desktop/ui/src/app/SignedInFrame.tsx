import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { call } from "../commands";
import { CentredSpinner } from "../components/Spinner";
import { AppLayout } from "./AppLayout";
import { AppRoutes, homeFor } from "./routes";
import { logFailure } from "../lib/log";

// Reopens the last run's workspaces and sends the user to the role's first
// screen. The role is read once: an account change reloads the page.
export function SignedInFrame({ onSignedOut }: { onSignedOut(): void }) {
  // The router hands out a new navigate at every move; the start runs once.
  const navigate = useRef(useNavigate());
  const [role, setRole] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const tabs = call("restore_open_tabs").catch((e) => logFailure("Restoring the open workspaces", e));
    const user = call("get_current_user")
      .then((u) => u?.role ?? "")
      .catch(() => "");
    void Promise.all([tabs, user]).then(([, r]) => {
      if (!live) return;
      setRole(r);
      navigate.current(homeFor(r), { replace: true });
    });
    return () => {
      live = false;
    };
  }, []);

  if (role === null) return <CentredSpinner />;
  return (
    <AppLayout onSignedOut={onSignedOut}>
      <AppRoutes role={role} />
    </AppLayout>
  );
}
