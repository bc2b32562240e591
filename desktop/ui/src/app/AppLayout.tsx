import { FolderGit2, Gamepad2, LayoutGrid, LogOut, Settings, Shield, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { NavLink, useLocation, useNavigate } from "react-router";
import { call, failureText } from "../commands";
import { AccountSwitcher } from "../features/accounts/AccountSwitcher";
import { UpdateBanner } from "../features/update/UpdateBanner";
import { onAppEvent } from "../lib/appEvents";
import { isAdminRole } from "../lib/roles";
import { homeFor } from "./routes";
import { logFailure } from "../lib/log";

interface NavEntry {
  path: string;
  label: string;
  icon: LucideIcon;
}

const entries: Record<string, NavEntry> = {
  workspace: { path: "/workspace", label: "Workspace", icon: FolderGit2 },
  production: { path: "/production", label: "Production", icon: LayoutGrid },
  admin: { path: "/admin", label: "Admin", icon: Shield },
  games: { path: "/games", label: "Games", icon: Gamepad2 },
  settings: { path: "/settings", label: "Settings", icon: Settings },
};

export function navEntriesFor(role: string): NavEntry[] {
  const { workspace, production, admin, games, settings } = entries;
  if (role === "playtester") return [games];
  if (isAdminRole(role)) return [workspace, production, admin, games, settings];
  return [workspace, production, games, settings];
}

const reload = () => window.location.reload();

export function AppLayout({ onSignedOut, children }: { onSignedOut(): void; children: ReactNode }) {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [role, setRole] = useState<string | null>(null);

  const readRole = useCallback(() => {
    call("get_current_user")
      .then((u) => setRole(u?.role ?? ""))
      .catch((e) => logFailure("Reading the signed-in user", e));
  }, []);
  useEffect(() => {
    readRole();
    return onAppEvent("accounts-changed", readRole);
  }, [readRole]);

  useEffect(() => {
    if (role !== null && !isAdminRole(role) && pathname.startsWith("/admin"))
      navigate(homeFor(role), { replace: true });
  }, [role, pathname, navigate]);

  const allSignedOut = useCallback(() => {
    onSignedOut();
    navigate("/");
  }, [onSignedOut, navigate]);

  async function logout() {
    try {
      await call("logout");
    } catch (e) {
      console.error("Logout failed:", failureText(e));
      return;
    }
    if (await call("check_auth").catch(() => false)) reload();
    else allSignedOut();
  }

  return (
    <div className="flex h-screen bg-base">
      <aside className="flex h-full w-[14rem] shrink-0 flex-col border-r border-border-subtle bg-surface">
        <nav className="flex-1 space-y-1 p-2" aria-label="Main">
          {navEntriesFor(role ?? "").map(({ path, label, icon: Icon }) => (
            <NavLink
              key={path}
              to={path}
              className={({ isActive }) =>
                `flex items-center gap-2 rounded-md px-3 py-2 text-sm transition ${
                  isActive ? "glow-accent bg-accent/15 text-accent" : "text-ink-secondary hover:bg-subtle"
                }`
              }
            >
              <Icon aria-hidden className="h-4 w-4" />
              {label}
            </NavLink>
          ))}
        </nav>
        <UpdateBanner />
        <div className="border-t border-border-subtle p-2">
          <AccountSwitcher onAllSignedOut={allSignedOut} reload={reload} />
          <button
            type="button"
            onClick={() => void logout()}
            className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-sm text-ink-secondary hover:bg-subtle"
          >
            <LogOut aria-hidden className="h-4 w-4" />
            Logout
          </button>
        </div>
      </aside>
      <main className="flex-1 overflow-y-auto">{children}</main>
    </div>
  );
}
