// A tab's data from the server and the disk: its first load, the refreshes
// the panels ask for, and the listing again after a burst of file changes.
// Every request passes the gate for the tab it was made for.
import { useCallback, useEffect, useRef } from "react";
import { call, failureText, listenEvent } from "../../../commands";
import type { FileStatus } from "../../../commands/records";
import { errorCode } from "../../../lib/errors";
import { logFailure } from "../../../lib/log";
import { historyLimit } from "../history";
import type { TabAccess } from "../openTabs";
import { DroppedForSwitch, logUnlessDropped } from "../repoGate";
import type { WorkspaceTab } from "../workspaceTab";

export const fsChangedDebounceMs = 300;

// The files of a `list_files` reply, or of its failure, for the patch.
function filesPatch(result: PromiseSettledResult<FileStatus[]>): Partial<WorkspaceTab> {
  if (result.status === "fulfilled") return { files: result.value, folderMissing: false };
  if (errorCode(result.reason) === "WORKSPACE_FOLDER_MISSING") return { folderMissing: true, files: [] };
  return {};
}

const droppedAny = (results: PromiseSettledResult<unknown>[]) =>
  results.some((r) => r.status === "rejected" && r.reason instanceof DroppedForSwitch);

interface TabDataInput {
  access: TabAccess;
  activeTabId: string | null;
  detectUnreal(tabId: string): Promise<unknown>;
  // After each refresh from the server, for what counts on it (the files to sync).
  onRefreshed(): void;
}

// The first load of a tab's data, when it is first shown, and the watcher
// of its folder each time it is.
function useFirstLoad({ access, activeTabId, detectUnreal }: TabDataInput) {
  const { gate, patchTab } = access;
  const loadingToken = useRef<string | null>(null);

  const loadWorkspaceData = useCallback(
    async (id: string) => {
      loadingToken.current = id;
      patchTab(id, { isLoading: true, isSyncingServer: true, isLoadingHistory: true });
      void detectUnreal(id);
      try {
        const local = await gate.run(id, () => call("list_local_files"));
        if (loadingToken.current !== id) return;
        patchTab(id, { files: local, isLoading: false });
      } catch (e) {
        if (e instanceof DroppedForSwitch || loadingToken.current !== id) return;
        const text = failureText(e);
        if (!text.includes("No repository open")) console.error("Local scan:", text);
        patchTab(id, { isLoading: false });
      }
      const [files, locks, history, dismissed, changelists] = await Promise.allSettled([
        gate.run(id, () => call("list_files")),
        gate.run(id, () => call("get_locks")),
        gate.run(id, () => call("get_repository_history", historyLimit)),
        gate.run(id, () => call("get_dismissed_paths")),
        gate.run(id, () => call("get_changelists")),
      ]);
      // Overtaken by a switch: the tab stays unloaded until it is shown again.
      if (loadingToken.current !== id || droppedAny([files, locks, history, dismissed, changelists])) return;
      const patch: Partial<WorkspaceTab> = {
        isSyncingServer: false,
        isLoadingHistory: false,
        dataLoaded: true,
        ...filesPatch(files),
      };
      if (locks.status === "fulfilled") patch.locks = locks.value;
      if (history.status === "fulfilled") patch.historyEntries = history.value;
      else {
        const text = failureText(history.reason);
        if (!text.includes("No repository open")) patch.historyError = text;
      }
      if (dismissed.status === "fulfilled") patch.dismissedPaths = new Set(dismissed.value);
      if (changelists.status === "fulfilled") patch.changelists = changelists.value;
      patchTab(id, patch);
      loadingToken.current = null;
    },
    [gate, patchTab, detectUnreal],
  );

  // Activation: the first load and the watcher of the tab's folder.
  useEffect(() => {
    if (!activeTabId) return;
    const tab = access.tab(activeTabId);
    if (tab && !tab.dataLoaded) void loadWorkspaceData(activeTabId);
    if (tab?.repo.local_path) {
      const path = tab.repo.local_path;
      gate
        .run(activeTabId, () => call("start_watching", { path }))
        .catch(logUnlessDropped("Watching the workspace folder"));
    }
  }, [activeTabId, access, gate, loadWorkspaceData]);
}

function useRefresh({ access, onRefreshed }: TabDataInput) {
  const { gate, patchTab } = access;
  const refreshAll = useCallback(async () => {
    const id = access.activeId();
    if (!id || !access.tab(id)) return;
    patchTab(id, { isSyncingServer: true });
    const [files, locks, history, changelists] = await Promise.allSettled([
      gate.run(id, () => call("list_files")),
      gate.run(id, () => call("get_locks")),
      gate.run(id, () => call("get_repository_history", historyLimit)),
      gate.run(id, () => call("get_changelists")),
    ]);
    const patch: Partial<WorkspaceTab> = { isSyncingServer: false, ...filesPatch(files) };
    if (locks.status === "fulfilled") patch.locks = locks.value;
    if (history.status === "fulfilled") {
      patch.historyEntries = history.value;
      patch.isLoadingHistory = false;
    } else if (!(history.reason instanceof DroppedForSwitch)) {
      console.error("refreshAll: history fetch failed:", failureText(history.reason));
    }
    if (changelists.status === "fulfilled") patch.changelists = changelists.value;
    patchTab(id, patch);
    onRefreshed();
  }, [access, gate, patchTab, onRefreshed]);

  const refreshServerStatus = useCallback(async () => {
    const id = access.activeId();
    if (!id || !access.tab(id)) return;
    patchTab(id, { isSyncingServer: true });
    const [files, locks] = await Promise.allSettled([
      gate.run(id, () => call("list_files")),
      gate.run(id, () => call("get_locks")),
    ]);
    const patch: Partial<WorkspaceTab> = { isSyncingServer: false };
    if (files.status === "fulfilled") patch.files = files.value;
    if (locks.status === "fulfilled") patch.locks = locks.value;
    patchTab(id, patch);
    onRefreshed();
  }, [access, gate, patchTab, onRefreshed]);

  return { refreshAll, refreshServerStatus };
}

function useFileChanges({ access }: TabDataInput) {
  const { gate, patchTab } = access;
  useEffect(() => {
    let fsTimer: ReturnType<typeof setTimeout> | undefined;
    const stop = listenEvent("fs-changed", () => {
      clearTimeout(fsTimer);
      fsTimer = setTimeout(() => {
        const id = access.activeId();
        if (!id) return;
        gate
          .run(id, () => call("list_files"))
          .then((files) => patchTab(id, { files }))
          .catch(logUnlessDropped("Listing the files"));
      }, fsChangedDebounceMs);
    });
    return () => {
      clearTimeout(fsTimer);
      void stop.then((s) => s()).catch((e) => logFailure("Ending a workspace event subscription", e));
    };
  }, [access, gate, patchTab]);
}

export function useTabData(input: TabDataInput) {
  useFirstLoad(input);
  // A burst of file changes: one listing, a little after the last.
  useFileChanges(input);
  return useRefresh(input);
}
