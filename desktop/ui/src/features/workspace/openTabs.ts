// The open workspace tabs, their order and the active one: the state every
// panel of the workspace screen shares. The native side has one open
// repository, kept equal to the active tab through the gate.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call } from "../../commands";
import type { WorkspaceRecord } from "../../commands/records";
import { raiseAccountReauthRequired, raiseAccountsChanged } from "../../lib/appEvents";
import { errorCode } from "../../lib/errors";
import { logFailure } from "../../lib/log";
import { RepoGate } from "./repoGate";
import { newTab, type WorkspaceTab } from "./workspaceTab";

export type Patch = Partial<WorkspaceTab> | ((tab: WorkspaceTab) => Partial<WorkspaceTab>);

// What a panel's actions read and change of the tabs. The readers give the
// state as it is now, not as it was when the action was made.
export interface TabAccess {
  gate: RepoGate;
  activeId(): string | null;
  tab(id: string | null): WorkspaceTab | undefined;
  patchTab(id: string, patch: Patch): void;
}

export function reauthOf(error: unknown) {
  const e = (error ?? {}) as Record<string, unknown>;
  return {
    serverUrl: typeof e.server_url === "string" ? e.server_url : "",
    username: typeof e.username === "string" ? e.username : "",
  };
}

interface Restore {
  live(): boolean;
  show(tabs: WorkspaceRecord[]): void;
  activate(id: string): void;
}

// The tabs open at start-up, and the one the native side should have open.
async function restoreTabs(gate: RepoGate, { live, show, activate }: Restore): Promise<void> {
  let open;
  try {
    open = await call("get_open_tabs");
  } catch {
    return;
  }
  if (!live() || open.tabs.length === 0) return;
  show(open.tabs);
  if (open.active_tab_id) {
    gate.setOpen(open.active_tab_id);
    activate(open.active_tab_id);
    return;
  }
  const chosen =
    open.active_account !== null ? open.tabs.find((r) => (r.account_key ?? "") === open.active_account) : open.tabs[0];
  if (!chosen) return;
  try {
    await gate.switchTo(chosen.workspace_id, () => call("switch_repository", { workspaceId: chosen.workspace_id }));
    if (!live()) return;
    activate(chosen.workspace_id);
    raiseAccountsChanged();
  } catch (e) {
    if (errorCode(e) === "ACCOUNT_REAUTH_REQUIRED") raiseAccountReauthRequired(reauthOf(e));
  }
}

// At start-up: the tabs left open, and the one to show.
function useRestoredTabs(
  gate: RepoGate,
  setTabs: (tabs: Record<string, WorkspaceTab>) => void,
  setOrder: (order: string[]) => void,
  setActiveTabId: (id: string) => void,
) {
  useEffect(() => {
    let live = true;
    void restoreTabs(gate, {
      live: () => live,
      show: (records) => {
        setTabs(Object.fromEntries(records.map((r) => [r.workspace_id, newTab(r)])));
        setOrder(records.map((r) => r.workspace_id));
      },
      activate: setActiveTabId,
    });
    return () => {
      live = false;
    };
  }, [gate, setTabs, setOrder, setActiveTabId]);
}

export function useOpenTabs() {
  const [tabs, setTabs] = useState<Record<string, WorkspaceTab>>({});
  const [order, setOrder] = useState<string[]>([]);
  const [activeTabId, setActiveTabId] = useState<string | null>(null);
  const gate = useRef(new RepoGate()).current;
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const activeRef = useRef(activeTabId);
  activeRef.current = activeTabId;
  const orderRef = useRef(order);
  orderRef.current = order;

  const patchTab = useCallback((id: string, patch: Patch) => {
    setTabs((old) => {
      const tab = old[id];
      if (!tab) return old;
      return { ...old, [id]: { ...tab, ...(typeof patch === "function" ? patch(tab) : patch) } };
    });
  }, []);

  const access = useMemo<TabAccess>(
    () => ({
      gate,
      activeId: () => activeRef.current,
      tab: (id) => (id ? tabsRef.current[id] : undefined),
      patchTab,
    }),
    [gate, patchTab],
  );

  useRestoredTabs(gate, setTabs, setOrder, setActiveTabId);

  const addTab = useCallback((repo: WorkspaceRecord) => {
    const id = repo.workspace_id;
    setTabs((old) => ({ ...old, [id]: newTab(repo) }));
    setOrder((old) => [...old, id]);
    setActiveTabId(id);
  }, []);

  // Takes the tab away; when it was the active one, the last tab left
  // becomes the open repository.
  const removeTab = useCallback(
    (id: string) => {
      const rest = orderRef.current.filter((t) => t !== id);
      setTabs((old) => {
        const next = { ...old };
        delete next[id];
        return next;
      });
      setOrder(rest);
      if (activeRef.current !== id) return;
      const next = rest.at(-1) ?? null;
      setActiveTabId(next);
      if (next)
        gate
          .switchTo(next, () => call("switch_repository", { workspaceId: next }))
          .catch((e) => logFailure("Switching to the next workspace", e));
      else gate.setOpen(null);
    },
    [gate],
  );

  // Closes a tab and leaves its files on disk.
  const keepFiles = useCallback(
    (id: string) => {
      call("close_repository", { workspaceId: id }).catch((e) => logFailure("Closing the workspace", e));
      removeTab(id);
    },
    [removeTab],
  );

  const findRepo = useCallback(
    (repoId: string) => orderRef.current.find((t) => tabsRef.current[t]?.repo.id === repoId),
    [],
  );

  return {
    tabs,
    order,
    activeTabId,
    setActiveTabId,
    gate,
    access,
    patchTab,
    addTab,
    removeTab,
    keepFiles,
    findRepo,
  };
}

export type OpenTabs = ReturnType<typeof useOpenTabs>;
