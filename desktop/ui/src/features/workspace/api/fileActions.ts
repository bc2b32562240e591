// What the file list and the pending panel both do to the active tab's
// files: lock them, give up their changes, mark them for deletion.
import { useCallback } from "react";
import { call } from "../../../commands";
import type { TabAccess } from "../openTabs";
import { DroppedForSwitch } from "../repoGate";
import { markFiles } from "../workspaceTab";

// Sends `send` for the active tab through the gate; names the tab it went to.
export function onActiveTab<T>(access: TabAccess, send: () => Promise<T>): Promise<{ id: string; r: T }> {
  const id = access.activeId();
  if (!id) return Promise.reject(new DroppedForSwitch());
  return access.gate.run(id, send).then((r) => ({ id, r }));
}

export function useFileActions(access: TabAccess) {
  const { patchTab } = access;

  const checkout = useCallback(
    async (paths: string[]) => {
      const { id } = await onActiveTab(access, () => call("checkout_files", { paths }));
      patchTab(id, (t) => ({
        files: markFiles(t.files, paths, { is_locked: true, locked_by: null, status: "locked" }),
      }));
    },
    [access, patchTab],
  );

  const revert = useCallback(
    async (paths: string[]) => {
      const { id } = await onActiveTab(access, () => call("revert_files", { paths }));
      patchTab(id, (t) => ({
        files: markFiles(t.files, paths, {
          is_locked: false,
          locked_by: null,
          status: "tracked",
          sync_status: "synced",
        }),
      }));
    },
    [access, patchTab],
  );

  const markDeleted = useCallback(
    (paths: string[], marked: boolean) => {
      const id = access.activeId();
      if (!id) return;
      patchTab(id, (t) => {
        const deletedPaths = new Set(t.deletedPaths);
        for (const p of paths) {
          if (marked) deletedPaths.add(p);
          else deletedPaths.delete(p);
        }
        return { deletedPaths };
      });
    },
    [access, patchTab],
  );
  const undoDelete = useCallback((paths: string[]) => markDeleted(paths, false), [markDeleted]);
  const deleteFiles = useCallback((paths: string[]) => markDeleted(paths, true), [markDeleted]);

  return { checkout, revert, undoDelete, deleteFiles };
}
