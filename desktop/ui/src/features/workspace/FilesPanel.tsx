// The files sub-tab of the active tab: the file list (or what is shown when
// the workspace's folder is gone) and the history dialog opened from it.
import { useCallback, useRef, useState } from "react";
import { isPendingFile } from "../../lib/workspace";
import type { useFileActions } from "./api/fileActions";
import { FileHistoryPanel, type HistoryTarget } from "./FileHistoryPanel";
import { FileListView } from "./FileListView";
import type { TabAccess } from "./openTabs";
import type { Transfers } from "./useTransfers";
import { FolderMissingPanel } from "./WorkspacePanels";
import type { WorkspaceTab } from "./workspaceTab";

export interface FilesPanelProps {
  tabId: string;
  tab: WorkspaceTab;
  access: TabAccess;
  username: string;
  files: ReturnType<typeof useFileActions>;
  transfers: Pick<Transfers, "runCheckin" | "syncFiles" | "askForceSync" | "restore">;
  onRefresh(): Promise<void>;
  onSelectionChange(paths: string[]): void;
  onRemoveTab(): void;
}

export function FilesPanel({ tabId, tab, access, username, files, transfers, ...rest }: FilesPanelProps) {
  const { runCheckin } = transfers;
  const [historyDialog, setHistoryDialog] = useState<HistoryTarget | null>(null);

  // A check-in from the file list sends only what is pending among the
  // selection: the native check-in commits a named path missing on disk as
  // a deletion, so a selected folder's files never downloaded must stay out.
  const checkinFromList = useCallback(
    (paths: string[], message: string) => {
      const current = access.tab(access.activeId());
      if (!current) return Promise.resolve(false);
      const byPath = new Map(current.files.map((f) => [f.path, f]));
      const pending = paths.filter((p) => {
        const f = byPath.get(p);
        return f !== undefined && isPendingFile(f, current);
      });
      return runCheckin(pending, message);
    },
    [access, runCheckin],
  );

  // History of a file, or of a folder ("" for the whole repository).
  // Each opening is a new request: the panel opened before it drops its answer.
  const historyRequest = useRef(0);
  const showFileHistory = useCallback(
    (path: string, isFolder: boolean) => {
      setHistoryDialog({ path, isFolder, tabId: access.activeId(), request: ++historyRequest.current });
    },
    [access],
  );
  const dismissResult = useCallback(() => {
    const id = access.activeId();
    if (id) access.patchTab(id, { checkinResult: null });
  }, [access]);

  return (
    <>
      {tab.folderMissing ? (
        <FolderMissingPanel localPath={tab.repo.local_path} onRemove={rest.onRemoveTab} />
      ) : (
        <FileListView
          key={tabId}
          files={tab.files}
          repoId={Number(tab.repo.id)}
          currentUsername={username}
          isSyncingServer={tab.isSyncingServer}
          isLoading={tab.isLoading}
          deletedPaths={tab.deletedPaths}
          checkinResult={tab.checkinResult}
          onRefresh={rest.onRefresh}
          onCheckout={files.checkout}
          onAddFiles={files.checkout}
          onCheckin={checkinFromList}
          onRevert={files.revert}
          onUndoDelete={files.undoDelete}
          onDeleteFiles={files.deleteFiles}
          onSyncFiles={transfers.syncFiles}
          onConfirmForceSync={transfers.askForceSync}
          onDismissResult={dismissResult}
          onSelectionChange={rest.onSelectionChange}
          onShowFileHistory={showFileHistory}
        />
      )}
      {historyDialog && (
        <FileHistoryPanel
          key={historyDialog.request}
          target={historyDialog}
          gate={access.gate}
          busy={transfers.restore.busy}
          downloadingRevision={transfers.restore.downloadingRevision}
          onGetRevision={transfers.restore.revision}
          onGetAll={transfers.restore.commitFiles}
          onClose={() => setHistoryDialog(null)}
        />
      )}
    </>
  );
}
