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
import { useEditorBinaries, type EditorBinaries } from "./binaries/useEditorBinaries";
import { FilesPanel, type FilesPanelProps } from "./FilesPanel";
import { useOpenTabs, type OpenTabs } from "./openTabs";
import { PendingPanel } from "./PendingPanel";
import { RepositoryHistoryView } from "./RepositoryHistoryView";
import { BuildBanner, BuildOutputPanel } from "./unreal/BuildOutputPanel";
import { PackageDialog, PublishDialog, PublishingDialog, PublishResultCard } from "./unreal/PackagingDialogs";
import { useUnrealTools, type UnrealTools } from "./unreal/useUnrealTools";
import { useTransfers, type Transfers } from "./useTransfers";
import { NoticeLine } from "./WorkspacePanels";
import { useTabsPanel } from "./WorkspaceTabs";
import { WorkspaceToolbar } from "./WorkspaceToolbar";
import { pendingCounter, type Outcome } from "./workspaceTab";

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
  const user = useCurrentUser().data;
  const { unreal, binaries } = useBuildTools(open, showNotice);
  const onRefreshed = useCallback(() => setRefreshed((n) => n + 1), []);
  const data = useTabData({ access, activeTabId, detectUnreal: unreal.detect, onRefreshed });
  const transfers = useTransfers({ access, refreshAll: data.refreshAll, showNotice, unreal, binaries });
  const files = useFileActions(access);
  const dismiss = useDismiss(access);
  const countPending = useMemo(() => pendingCounter(), []);
  const tabsPanel = useTabsPanel({
    open,
    role: user?.role ?? "",
    countPending,
    transfers,
    unreal,
    binaries,
    showNotice,
  });

  const active = activeTabId ? tabs[activeTabId] : undefined;

  return (
    <div className="flex h-full flex-col">
      {tabsPanel.bar}

      {active && activeTabId && (
        <>
          <WorkspaceToolbar
            gate={gate}
            tabId={activeTabId}
            tab={active}
            countPending={countPending}
            refreshed={refreshed}
            unreal={unreal}
            binaries={binaries}
            patchTab={patchTab}
            onRefresh={data.refreshAll}
            onSync={() => transfers.runSync(null, false)}
            onStatus={() => void data.refreshServerStatus()}
            onForceSync={() => transfers.askForceSync(selectedPaths)}
          />
          <ToolNotices
            tabId={activeTabId}
            unreal={unreal}
            binaries={binaries}
            notice={notice}
            onCloseNotice={closeNotice}
          />
          <SubTabPanels
            tabId={activeTabId}
            tab={active}
            access={access}
            username={user?.username ?? ""}
            files={files}
            dismiss={dismiss}
            transfers={transfers}
            onRefresh={data.refreshAll}
            onSelectionChange={setSelectedPaths}
            onRemoveTab={() => open.keepFiles(activeTabId)}
          />
        </>
      )}
      {!active && notice && <NoticeLine notice={notice} onClose={closeNotice} />}

      {tabsPanel.dialogs}
      {transfers.dialogs}
      {transfers.progressDialogs}
      <UnrealDialogs unreal={unreal} />
    </div>
  );
}

// The Unreal tools and the editor binaries of the active tab: one build
// state for the toolbar's runs, a check-in's compile and an automatic build.
function useBuildTools({ tabs, activeTabId, gate, patchTab }: OpenTabs, showNotice: (notice: Outcome) => void) {
  const unreal = useUnrealTools({
    activeTabId,
    gate,
    patchTab,
    showNotice,
    project: (activeTabId && tabs[activeTabId]?.unrealProject) || null,
  });
  const binaries = useEditorBinaries({ build: unreal, gate, activeTabId, project: unreal.project, showNotice });
  return { unreal, binaries };
}

// Under the toolbar: the build's banner and output, the notice line and the
// offer of the editor binaries just built.
function ToolNotices({
  tabId: activeTabId,
  unreal,
  binaries,
  notice,
  onCloseNotice: closeNotice,
}: {
  tabId: string;
  unreal: UnrealTools;
  binaries: EditorBinaries;
  notice: Outcome | null;
  onCloseNotice(): void;
}) {
  return (
    <>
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
    </>
  );
}

function UnrealDialogs({ unreal }: { unreal: UnrealTools }) {
  return (
    <>
      {unreal.packageShown && <PackageDialog tools={unreal} />}
      {unreal.publishShown && <PublishDialog tools={unreal} />}
      {unreal.publishing && <PublishingDialog tools={unreal} />}
      <PublishResultCard tools={unreal} />
    </>
  );
}

// The active tab's sub-tab: its files, its history or its pending changes.
function SubTabPanels({
  dismiss,
  ...props
}: FilesPanelProps & {
  dismiss(paths: string[]): void;
  transfers: Transfers;
}) {
  const { tabId, tab, access, files, transfers, onRefresh } = props;
  return (
    <div className="min-h-0 flex-1">
      {tab.activeSubTab === "files" && <FilesPanel {...props} />}
      {tab.activeSubTab === "history" && (
        <RepositoryHistoryView
          key={tabId}
          entries={tab.historyEntries}
          isLoading={tab.isLoadingHistory}
          error={tab.historyError}
          onGetRevision={transfers.restore.revision}
          onGetCommitFiles={transfers.restore.commitFiles}
          onGetSnapshot={transfers.restore.snapshot}
          isDownloading={transfers.restore.busy}
          repoId={Number(tab.repo.id)}
        />
      )}
      {tab.activeSubTab === "pending" && (
        <PendingPanel
          tabId={tabId}
          tab={tab}
          access={access}
          files={files}
          dismiss={dismiss}
          onCheckin={transfers.runCheckin}
          onRefresh={onRefresh}
        />
      )}
    </div>
  );
}
