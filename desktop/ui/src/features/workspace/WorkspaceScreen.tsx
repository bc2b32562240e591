// The workspace screen: one tab per open workspace, the active tab's files,
// and the flows that move files between the workspace and the server. The
// screen composes its panels and holds what they share: the open tabs (the
// native side's open repository kept equal to the active one through the
// gate), the selection of the file list and the notice line.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useCurrentUser } from "../../lib/currentUser";
import { useDismiss } from "./api/dismissed";
import { useFileActions } from "./api/fileActions";
import { useTabData } from "./api/tabData";
import { BinariesReadyNotice } from "./binaries/BinariesReadyNotice";
import { useEditorBinaries } from "./binaries/useEditorBinaries";
import { FilesPanel } from "./FilesPanel";
import { useOpenTabs } from "./openTabs";
import { PendingPanel } from "./PendingPanel";
import { RepositoryHistoryView } from "./RepositoryHistoryView";
import { BuildBanner, BuildOutputPanel } from "./unreal/BuildOutputPanel";
import { PackageDialog, PublishDialog, PublishingDialog, PublishResultCard } from "./unreal/PackagingDialogs";
import { useUnrealTools } from "./unreal/useUnrealTools";
import { useTransfers } from "./useTransfers";
import { NoticeLine } from "./WorkspacePanels";
import { useTabsPanel } from "./WorkspaceTabs";
import { WorkspaceToolbar } from "./WorkspaceToolbar";
import { pendingCounter, type Outcome, type SubTab } from "./workspaceTab";

export const noticeMs = 4_000;

// The notice line under the toolbar; each notice stays a few seconds.
function useNotice() {
  const [notice, setNotice] = useState<Outcome | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const showNotice = useCallback((next: Outcome) => {
    clearTimeout(noticeTimer.current);
    setNotice(next);
    noticeTimer.current = setTimeout(() => setNotice(null), noticeMs);
  }, []);
  useEffect(() => () => clearTimeout(noticeTimer.current), []);
  return { notice, showNotice, closeNotice: useCallback(() => setNotice(null), []) };
}

export function WorkspaceScreen() {
  const open = useOpenTabs();
  const { tabs, activeTabId, gate, access, patchTab } = open;
  const [selectedPaths, setSelectedPaths] = useState<string[]>([]);
  const [refreshed, setRefreshed] = useState(0);
  const { notice, showNotice, closeNotice } = useNotice();
  // The signed-in user, for the file list's own locks and the admin's actions.
  const signedIn = useCurrentUser().data;
  const user = { username: signedIn?.username ?? "", role: signedIn?.role ?? "" };

  const unreal = useUnrealTools({
    activeTabId,
    gate,
    patchTab,
    showNotice,
    project: (activeTabId && tabs[activeTabId]?.unrealProject) || null,
  });
  const binaries = useEditorBinaries({ build: unreal, gate, activeTabId, project: unreal.project, showNotice });
  const onRefreshed = useCallback(() => setRefreshed((n) => n + 1), []);
  const data = useTabData({ access, activeTabId, detectUnreal: unreal.detect, onRefreshed });
  const transfers = useTransfers({ access, refreshAll: data.refreshAll, showNotice, unreal, binaries });
  const files = useFileActions(access);
  const dismiss = useDismiss(access);
  const countPending = useMemo(() => pendingCounter(), []);
  const tabsPanel = useTabsPanel({
    open,
    role: user.role,
    countPending,
    transfers,
    detectUnreal: unreal.detect,
    autoBuild: binaries.autoBuild,
    showNotice,
  });

  const active = activeTabId ? tabs[activeTabId] : undefined;
  const busy = !!active && (active.isSyncingServer || active.isLoading);

  function chooseSubTab(sub: SubTab) {
    if (!activeTabId) return;
    patchTab(activeTabId, { activeSubTab: sub });
    if (sub === "history") void data.refreshAll();
  }

  return (
    <div className="flex h-full flex-col">
      {tabsPanel.bar}

      {active && activeTabId && (
        <>
          <WorkspaceToolbar
            gate={gate}
            tabId={activeTabId}
            subTab={active.activeSubTab}
            pendingCount={countPending(active)}
            busy={busy}
            refreshed={refreshed}
            unreal={unreal}
            binaries={binaries}
            onSubTab={chooseSubTab}
            onSync={() => transfers.runSync(null, false)}
            onStatus={() => void data.refreshServerStatus()}
            onForceSync={() => transfers.askForceSync(selectedPaths)}
          />
          {unreal.banner && (
            <BuildBanner
              banner={unreal.banner}
              outputShown={unreal.outputShown}
              onShowOutput={() => unreal.setOutputShown(true)}
              onDismiss={() => unreal.setBanner(null)}
            />
          )}
          {notice && <NoticeLine notice={notice} onClose={closeNotice} />}
          {binaries.readyWorkspace === activeTabId && unreal.project && (
            <BinariesReadyNotice
              applying={binaries.applying}
              onRetry={() => void binaries.retryInstall()}
              onDismiss={binaries.dismissReady}
            />
          )}
          {unreal.outputShown && (
            <BuildOutputPanel
              output={unreal.output}
              building={unreal.building}
              stopping={unreal.stopping}
              failed={unreal.buildFailed}
              onStop={() => void unreal.stopBuild()}
              onClose={() => unreal.setOutputShown(false)}
            />
          )}
          <div className="min-h-0 flex-1">
            {active.activeSubTab === "files" && (
              <FilesPanel
                tabId={activeTabId}
                tab={active}
                access={access}
                username={user.username}
                files={files}
                transfers={transfers}
                onRefresh={data.refreshAll}
                onSelectionChange={setSelectedPaths}
                onRemoveTab={() => open.keepFiles(activeTabId)}
              />
            )}
            {active.activeSubTab === "history" && (
              <RepositoryHistoryView
                key={activeTabId}
                entries={active.historyEntries}
                isLoading={active.isLoadingHistory}
                error={active.historyError}
                onGetRevision={transfers.restore.revision}
                onGetCommitFiles={transfers.restore.commitFiles}
                onGetSnapshot={transfers.restore.snapshot}
                isDownloading={transfers.restore.busy}
                repoId={Number(active.repo.id)}
              />
            )}
            {active.activeSubTab === "pending" && (
              <PendingPanel
                tabId={activeTabId}
                tab={active}
                access={access}
                files={files}
                dismiss={dismiss}
                onCheckin={transfers.runCheckin}
                onRefresh={data.refreshAll}
              />
            )}
          </div>
        </>
      )}
      {!active && notice && <NoticeLine notice={notice} onClose={closeNotice} />}

      {tabsPanel.dialogs}
      {transfers.dialogs}
      {transfers.progressDialogs}
      {unreal.packageShown && <PackageDialog tools={unreal} />}
      {unreal.publishShown && <PublishDialog tools={unreal} />}
      {unreal.publishing && <PublishingDialog tools={unreal} />}
      <PublishResultCard tools={unreal} />
    </div>
  );
}
