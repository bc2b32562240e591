// The tabs panel: the tab bar (or the empty state), and the dialogs that open
// a repository into a new tab and close one. Its bar heads the screen and its
// dialogs come last, over everything else.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { call, failureText, useCommand } from "../../commands";
import type { WorkspaceRecord } from "../../commands/records";
import { OpenRepositoryDialog } from "../../components/OpenRepositoryDialog";
import { WorkspaceTabBar } from "../../components/WorkspaceTabBar";
import { onAppEvent, raiseAccountReauthRequired, raiseAccountsChanged } from "../../lib/appEvents";
import { errorCode } from "../../lib/errors";
import { logFailure } from "../../lib/log";
import type { EditorBinaries } from "./binaries/useEditorBinaries";
import type { UnrealTools } from "./unreal/useUnrealTools";
import { reauthOf, type OpenTabs } from "./openTabs";
import type { Transfers } from "./useTransfers";
import { CloseTabDialog, EmptyState } from "./WorkspacePanels";
import { displayName, tabEntries, type Outcome, type WorkspaceTab } from "./workspaceTab";

export const uploadCloseQuestion = "An upload is in progress on this tab. Close anyway?";

interface TabsInput {
  open: OpenTabs;
  role: string;
  countPending(tab: WorkspaceTab): number;
  transfers: Pick<Transfers, "sendOpening" | "uploadingWorkspace" | "isUploading">;
  unreal: Pick<UnrealTools, "detect">;
  binaries: Pick<EditorBinaries, "autoBuild">;
  showNotice(notice: Outcome): void;
}

// The server's repositories for the open dialog while it is shown, again
// when the accounts change. A failure to list them shows in the dialog; its
// own failures show there too, until the next list comes.
function useServerRepos(shown: boolean) {
  const repos = useCommand("list_repositories", shown ? {} : null);
  const [error, setError] = useState("");
  const { data, loading, reload } = repos;
  useEffect(() => {
    if (!loading) setError(repos.error);
  }, [data, loading, repos.error]);
  useEffect(() => {
    if (!shown) return;
    return onAppEvent("accounts-changed", () => void reload());
  }, [shown, reload]);
  return { list: repos.error ? [] : (data ?? []), loading, error, setError, reload };
}

function useRepoCounts(order: readonly string[], tabs: Readonly<Record<string, WorkspaceTab>>) {
  const openRepoCount = useMemo(() => {
    const m = new Map<string, number>();
    for (const id of order) {
      const r = tabs[id]?.repo;
      if (r) m.set(r.id, (m.get(r.id) ?? 0) + 1);
    }
    return m;
  }, [order, tabs]);
  const recentRepoPaths = useMemo(() => {
    const m = new Map<string, string>();
    for (const t of Object.values(tabs))
      if (t.repo.local_path && !m.has(t.repo.id)) m.set(t.repo.id, t.repo.local_path);
    return m;
  }, [tabs]);
  return { openRepoCount, recentRepoPaths };
}

// Closing a tab: asked first (an upload running on it, then whether its
// files stay on disk), then closed or deleted with its folder.
function useCloseTab({ open, transfers, showNotice }: TabsInput) {
  const { access } = open;
  const [closeDialog, setCloseDialog] = useState<{ id: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState(false);

  function requestClose(id: string) {
    if (transfers.isUploading(id) && !window.confirm(uploadCloseQuestion)) return;
    const repo = access.tab(id)?.repo;
    setCloseDialog({ id, name: (repo && displayName(repo)) || "this workspace" });
  }

  async function deleteWorkspace(id: string) {
    setDeleting(true);
    try {
      const warning = await call("delete_workspace", { workspaceId: id });
      open.removeTab(id);
      setCloseDialog(null);
      if (warning) showNotice({ type: "error", text: warning });
    } catch (e) {
      showNotice({ type: "error", text: failureText(e) });
    } finally {
      setDeleting(false);
    }
  }

  const dialog = closeDialog && (
    <CloseTabDialog
      name={closeDialog.name}
      deleting={deleting}
      onCancel={() => setCloseDialog(null)}
      onKeep={() => {
        setCloseDialog(null);
        open.keepFiles(closeDialog.id);
      }}
      onDelete={() => void deleteWorkspace(closeDialog.id)}
    />
  );
  return { requestClose, dialog };
}

// Makes another tab the open repository; an account that must sign in
// again is asked to, and the tab shown stays.
function useSwitchTab({ open, unreal }: TabsInput) {
  const { access, gate, setActiveTabId } = open;
  const detectUnreal = unreal.detect;
  return useCallback(
    async (id: string) => {
      if (id === access.activeId()) return;
      try {
        await gate.switchTo(id, () => call("switch_repository", { workspaceId: id }));
      } catch (e) {
        if (errorCode(e) === "ACCOUNT_REAUTH_REQUIRED") raiseAccountReauthRequired(reauthOf(e));
        else logFailure("Switch failed", e);
        return;
      }
      setActiveTabId(id);
      raiseAccountsChanged();
      void detectUnreal(id);
    },
    [access, gate, setActiveTabId, detectUnreal],
  );
}

export function useTabsPanel(input: TabsInput): { bar: ReactNode; dialogs: ReactNode } {
  const { open, transfers } = input;
  const { tabs, order, activeTabId, access } = open;
  const [dialogShown, setDialogShown] = useState(false);
  const repos = useServerRepos(dialogShown);
  const closing = useCloseTab(input);
  const counts = useRepoCounts(order, tabs);

  const switchTab = useSwitchTab(input);

  function repoOpened(repo: WorkspaceRecord) {
    setDialogShown(false);
    const id = repo.workspace_id;
    if (access.tab(id)) {
      void switchTab(id);
      return;
    }
    open.addTab(repo);
    void input.binaries.autoBuild("download", id);
  }

  async function rename(id: string, name: string) {
    try {
      await call("rename_workspace", { workspaceId: id, newName: name });
      open.patchTab(id, (t) => ({ repo: { ...t.repo, workspace_name: name } }));
    } catch (e) {
      logFailure("Rename failed", e);
    }
  }

  const { countPending } = input;
  const entries = useMemo(
    () => tabEntries(order, tabs, transfers.uploadingWorkspace, countPending),
    [order, tabs, transfers.uploadingWorkspace, countPending],
  );

  const bar =
    order.length > 0 ? (
      <div className="p-2">
        <WorkspaceTabBar
          tabs={entries}
          activeTabId={activeTabId}
          onSwitchTab={(id) => void switchTab(id)}
          onCloseTab={closing.requestClose}
          onAddTab={() => setDialogShown(true)}
          onRename={(id, name) => void rename(id, name)}
        />
      </div>
    ) : (
      <EmptyState onOpen={() => setDialogShown(true)} />
    );

  const dialogs = (
    <>
      {dialogShown && (
        <OpenRepositoryDialog
          serverRepos={repos.list}
          openRepoCount={counts.openRepoCount}
          recentRepoPaths={counts.recentRepoPaths}
          onRepoOpened={repoOpened}
          onSwitchToRepo={(repoId) => {
            const id = open.findRepo(repoId);
            if (!id) return;
            void switchTab(id);
            setDialogShown(false);
          }}
          canCreateRepo={input.role === "admin"}
          onRefresh={() => void repos.reload()}
          isRefreshing={repos.loading}
          onClose={() => setDialogShown(false)}
          error={repos.error}
          setError={repos.setError}
          sendOpening={transfers.sendOpening}
        />
      )}
      {closing.dialog}
    </>
  );
  return { bar, dialogs };
}
