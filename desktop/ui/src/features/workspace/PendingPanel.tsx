// The pending sub-tab of the active tab: its changes and its changelists,
// each change sent for the tab it was made on.
import { useCallback } from "react";
import { call } from "../../commands";
import { onActiveTab, type useFileActions } from "./api/fileActions";
import type { TabAccess } from "./openTabs";
import { PendingChangesPanel } from "./PendingChangesPanel";
import type { WorkspaceTab } from "./workspaceTab";

interface Props {
  tabId: string;
  tab: WorkspaceTab;
  access: TabAccess;
  files: Pick<ReturnType<typeof useFileActions>, "revert" | "undoDelete">;
  // Kept by the screen: its writes go one after the other even when the
  // panel is shown again between two of them.
  dismiss(paths: string[]): void;
  onCheckin(paths: string[], message: string): Promise<boolean>;
  onRefresh(): Promise<void>;
}

// A changelist change, then the changelists read again.
function useChangelists(access: TabAccess) {
  const { gate, patchTab } = access;
  const changeLists = useCallback(
    async (send: () => Promise<unknown>) => {
      const { id } = await onActiveTab(access, send);
      const changelists = await gate.run(id, () => call("get_changelists"));
      patchTab(id, { changelists });
    },
    [access, gate, patchTab],
  );
  return {
    create: useCallback(
      (name: string, description: string) => changeLists(() => call("create_changelist", { name, description })),
      [changeLists],
    ),
    remove: useCallback(
      (changelistId: number) => changeLists(() => call("delete_changelist", { changelistId })),
      [changeLists],
    ),
    rename: useCallback(
      (changelistId: number, name: string, description: string) =>
        changeLists(() => call("rename_changelist", { changelistId, name, description })),
      [changeLists],
    ),
    move: useCallback(
      (paths: string[], changelistId: number) =>
        changeLists(() => call("move_files_to_changelist", { paths, changelistId })),
      [changeLists],
    ),
  };
}

export function PendingPanel({ tabId, tab, access, files, dismiss, onCheckin, onRefresh }: Props) {
  const changelists = useChangelists(access);
  return (
    <PendingChangesPanel
      key={tabId}
      files={tab.files}
      locks={tab.locks}
      deletedPaths={tab.deletedPaths}
      dismissedPaths={tab.dismissedPaths}
      changelists={tab.changelists}
      repoId={Number(tab.repo.id)}
      onCheckin={onCheckin}
      onRevert={files.revert}
      onUndoDelete={files.undoDelete}
      onDismiss={dismiss}
      onRefresh={onRefresh}
      onCreateChangelist={changelists.create}
      onDeleteChangelist={changelists.remove}
      onRenameChangelist={changelists.rename}
      onMoveFiles={changelists.move}
    />
  );
}
