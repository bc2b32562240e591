// The workspace screen: one tab per open workspace, the active tab's files,
// and the flows that move files between the workspace and the server. The
// native side has one open repository, kept equal to the active tab.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, failureText, listenEvent } from "../../commands";
import type {
  CommitDownloadProgress,
  DownloadProgress,
  FileStatus,
  HistoryFile,
  UploadProgress,
  WorkspaceRecord,
} from "../../commands/records";
import { OpenRepositoryDialog } from "../../components/OpenRepositoryDialog";
import { WorkspaceTabBar } from "../../components/WorkspaceTabBar";
import { onAppEvent, raiseAccountReauthRequired, raiseAccountsChanged } from "../../lib/appEvents";
import { errorCode } from "../../lib/errors";
import { hasCodeFiles, isPendingFile } from "../../lib/workspace";
import { FileListView } from "./FileListView";
import {
  commitRestoredText,
  historyLimit,
  isSafeServerPath,
  restorableFiles,
  revisionRestoredText,
  snapshotRestoredText,
  unsafeRestorePathText,
} from "./history";
import { PendingChangesPanel } from "./PendingChangesPanel";
import { UploadProgressFeed } from "./progressFeed";
import { RepositoryHistoryView } from "./RepositoryHistoryView";
import { DroppedForSwitch, RepoGate, logUnlessDropped } from "./repoGate";
import { DownloadDialog, ForceSyncDialog, RestoreDialog, UploadDialog } from "./TransferDialogs";
import { FileHistoryPanel, type HistoryTarget } from "./FileHistoryPanel";
import { BuildBanner, BuildOutputPanel } from "./unreal/BuildOutputPanel";
import { PackageDialog, PublishDialog, PublishingDialog, PublishResultCard } from "./unreal/PackagingDialogs";
import { useUnrealTools } from "./unreal/useUnrealTools";
import { BinariesReadyNotice } from "./binaries/BinariesReadyNotice";
import { useEditorBinaries } from "./binaries/useEditorBinaries";
import { compileNeed, enginePathRequiredText, enginePathSetText, planCheckin, tabChangedText } from "./compileFirst";
import { checkinFailureText, checkinText, syncNotice } from "./transferTexts";
import { CloseTabDialog, EmptyState, FolderMissingPanel, NoticeLine } from "./WorkspacePanels";
import { WorkspaceHeader } from "./WorkspaceHeader";
import {
  afterCheckin,
  displayName,
  markFiles,
  newTab,
  pendingCounter,
  tabEntries,
  type Outcome,
  type SubTab,
  type WorkspaceTab,
} from "./workspaceTab";
import { logFailure, shownAlready } from "../../lib/log";

export const pendingSyncEveryMs = 30_000;
export const fsChangedDebounceMs = 300;
export const noticeMs = 4_000;
export const uploadCloseQuestion = "An upload is in progress on this tab. Close anyway?";

type Patch = Partial<WorkspaceTab> | ((tab: WorkspaceTab) => Partial<WorkspaceTab>);

function reauthOf(error: unknown) {
  const e = (error ?? {}) as Record<string, unknown>;
  return {
    serverUrl: typeof e.server_url === "string" ? e.server_url : "",
    username: typeof e.username === "string" ? e.username : "",
  };
}

// The files of a `list_files` reply, or of its failure, for the patch.
function filesPatch(result: PromiseSettledResult<FileStatus[]>): Partial<WorkspaceTab> {
  if (result.status === "fulfilled") return { files: result.value, folderMissing: false };
  if (errorCode(result.reason) === "WORKSPACE_FOLDER_MISSING") return { folderMissing: true, files: [] };
  return {};
}

export function WorkspaceScreen() {
  const [tabs, setTabs] = useState<Record<string, WorkspaceTab>>({});
  const [order, setOrder] = useState<string[]>([]);
  const [activeTabId, setActiveTabId] = useState<string | null>(null);
  const [serverRepos, setServerRepos] = useState<Awaited<ReturnType<typeof listRepos>>>([]);
  const [reposRefreshing, setReposRefreshing] = useState(false);
  const [repoDialogError, setRepoDialogError] = useState("");
  const [username, setUsername] = useState("");
  const [role, setRole] = useState("");
  const [dialogShown, setDialogShown] = useState(false);
  const [closeDialog, setCloseDialog] = useState<{ id: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [notice, setNotice] = useState<Outcome | null>(null);
  const [pendingSync, setPendingSync] = useState(0);
  const [selectedPaths, setSelectedPaths] = useState<string[]>([]);
  const [uploading, setUploading] = useState(false);
  const [uploadingWorkspace, setUploadingWorkspace] = useState<string | null>(null);
  const [downloadProgress, setDownloadProgress] = useState<DownloadProgress | null>(null);
  const [forceSync, setForceSync] = useState<{ paths: string[] } | null>(null);
  const [historyDialog, setHistoryDialog] = useState<HistoryTarget | null>(null);
  const [downloadingRevision, setDownloadingRevision] = useState(false);
  const [restoreProgress, setRestoreProgress] = useState<CommitDownloadProgress | null>(null);

  const gate = useRef(new RepoGate()).current;
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const activeRef = useRef(activeTabId);
  activeRef.current = activeTabId;
  const orderRef = useRef(order);
  orderRef.current = order;
  const loadingToken = useRef<string | null>(null);
  const uploadingRef = useRef<string | null>(null);
  const uploadFeed = useRef(new UploadProgressFeed()).current;
  const uploadingWorkspaceRef = useRef<string | null>(null);
  // Resolved by the first progress event of the transfer running now: from
  // then on it no longer holds a tab switch.
  const uploadStarted = useRef<(() => void) | null>(null);
  const downloadStarted = useRef<(() => void) | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const reposRequest = useRef(0);

  const patchTab = useCallback((id: string, patch: Patch) => {
    setTabs((old) => {
      const tab = old[id];
      if (!tab) return old;
      return { ...old, [id]: { ...tab, ...(typeof patch === "function" ? patch(tab) : patch) } };
    });
  }, []);

  const showNotice = useCallback((next: Outcome) => {
    clearTimeout(noticeTimer.current);
    setNotice(next);
    noticeTimer.current = setTimeout(() => setNotice(null), noticeMs);
  }, []);
  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  const unreal = useUnrealTools({
    activeTabId,
    gate,
    patchTab,
    showNotice,
    project: (activeTabId && tabs[activeTabId]?.unrealProject) || null,
  });
  const detectUnreal = unreal.detect;
  const binaries = useEditorBinaries({ build: unreal, gate, activeTabId, project: unreal.project, showNotice });
  const { autoBuild, compileForCheckin } = binaries;
  const promptEnginePath = unreal.promptEnginePath;

  const refreshPendingSyncCount = useCallback(() => {
    const id = activeRef.current;
    if (!id) return;
    gate
      .run(id, () => call("check_pending_sync"))
      .then((n) => setPendingSync(typeof n === "number" ? n : 0))
      .catch(logUnlessDropped("Counting the files to sync"));
  }, [gate]);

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
      const dropped = [files, locks, history, dismissed, changelists].some(
        (r) => r.status === "rejected" && r.reason instanceof DroppedForSwitch,
      );
      if (loadingToken.current !== id || dropped) return;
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

  const refreshAll = useCallback(async () => {
    const id = activeRef.current;
    if (!id || !tabsRef.current[id]) return;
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
    refreshPendingSyncCount();
  }, [gate, patchTab, refreshPendingSyncCount]);

  const refreshServerStatus = useCallback(async () => {
    const id = activeRef.current;
    if (!id || !tabsRef.current[id]) return;
    patchTab(id, { isSyncingServer: true });
    const [files, locks] = await Promise.allSettled([
      gate.run(id, () => call("list_files")),
      gate.run(id, () => call("get_locks")),
    ]);
    const patch: Partial<WorkspaceTab> = { isSyncingServer: false };
    if (files.status === "fulfilled") patch.files = files.value;
    if (locks.status === "fulfilled") patch.locks = locks.value;
    patchTab(id, patch);
    refreshPendingSyncCount();
  }, [gate, patchTab, refreshPendingSyncCount]);

  // Start: the user, the open tabs, and the native events of the flows.
  useEffect(() => {
    let live = true;
    call("get_current_user")
      .then((u) => {
        if (!live || !u) return;
        setUsername(u.username);
        setRole(u.role ?? "");
      })
      .catch((e) => logFailure("Reading the signed-in user", e));
    (async () => {
      let open;
      try {
        open = await call("get_open_tabs");
      } catch {
        return;
      }
      if (!live || open.tabs.length === 0) return;
      setTabs(Object.fromEntries(open.tabs.map((r) => [r.workspace_id, newTab(r)])));
      setOrder(open.tabs.map((r) => r.workspace_id));
      if (open.active_tab_id) {
        gate.setOpen(open.active_tab_id);
        setActiveTabId(open.active_tab_id);
        return;
      }
      const chosen =
        open.active_account !== null
          ? open.tabs.find((r) => (r.account_key ?? "") === open.active_account)
          : open.tabs[0];
      if (!chosen) return;
      try {
        await gate.switchTo(chosen.workspace_id, () => call("switch_repository", { workspaceId: chosen.workspace_id }));
        if (!live) return;
        setActiveTabId(chosen.workspace_id);
        raiseAccountsChanged();
      } catch (e) {
        if (errorCode(e) === "ACCOUNT_REAUTH_REQUIRED") raiseAccountReauthRequired(reauthOf(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [gate]);

  useEffect(() => {
    let fsTimer: ReturnType<typeof setTimeout> | undefined;
    const stops = [
      listenEvent("fs-changed", () => {
        clearTimeout(fsTimer);
        fsTimer = setTimeout(() => {
          const id = activeRef.current;
          if (!id) return;
          gate
            .run(id, () => call("list_files"))
            .then((files) => patchTab(id, { files }))
            .catch(logUnlessDropped("Listing the files"));
        }, fsChangedDebounceMs);
      }),
      listenEvent<UploadProgress>("upload-progress", ({ payload }) => {
        uploadStarted.current?.();
        uploadFeed.push(payload);
        const workspace = payload.workspace_id;
        if (workspace && workspace !== uploadingWorkspaceRef.current) {
          uploadingWorkspaceRef.current = workspace;
          setUploadingWorkspace(workspace);
        }
      }),
      listenEvent<DownloadProgress>("download-progress", ({ payload }) => {
        downloadStarted.current?.();
        setDownloadProgress(payload.phase === "done" ? null : payload);
        // A download may have brought the project file.
        if (payload.phase === "done" && activeRef.current) void detectUnreal(activeRef.current);
      }),
      listenEvent<CommitDownloadProgress>("commit-download-progress", ({ payload }) => {
        downloadStarted.current?.();
        setRestoreProgress(payload.done ? null : payload);
      }),
    ];
    return () => {
      clearTimeout(fsTimer);
      for (const stop of stops)
        void stop.then((s) => s()).catch((e) => logFailure("Ending a workspace event subscription", e));
    };
  }, [gate, patchTab, detectUnreal, uploadFeed]);

  // Activation: the first load, the watcher, and the pending-sync count now
  // and every 30 seconds.
  useEffect(() => {
    if (!activeTabId) return;
    const tab = tabsRef.current[activeTabId];
    if (tab && !tab.dataLoaded) void loadWorkspaceData(activeTabId);
    if (tab?.repo.local_path) {
      const path = tab.repo.local_path;
      gate
        .run(activeTabId, () => call("start_watching", { path }))
        .catch(logUnlessDropped("Watching the workspace folder"));
    }
    refreshPendingSyncCount();
    const timer = setInterval(refreshPendingSyncCount, pendingSyncEveryMs);
    return () => clearInterval(timer);
  }, [activeTabId, gate, loadWorkspaceData, refreshPendingSyncCount]);

  const switchTab = useCallback(
    async (id: string) => {
      if (id === activeRef.current) return;
      try {
        await gate.switchTo(id, () => call("switch_repository", { workspaceId: id }));
      } catch (e) {
        if (errorCode(e) === "ACCOUNT_REAUTH_REQUIRED") raiseAccountReauthRequired(reauthOf(e));
        else console.error("Switch failed:", failureText(e));
        return;
      }
      setActiveTabId(id);
      raiseAccountsChanged();
      void detectUnreal(id);
    },
    [gate, detectUnreal],
  );

  // The server's repositories for the dialog; only the latest request counts.
  const loadRepos = useCallback(async () => {
    const request = ++reposRequest.current;
    setReposRefreshing(true);
    try {
      const repos = await listRepos();
      if (request !== reposRequest.current) return;
      setServerRepos(repos);
      setRepoDialogError("");
    } catch (e) {
      if (request !== reposRequest.current) return;
      setServerRepos([]);
      setRepoDialogError(failureText(e));
    } finally {
      if (request === reposRequest.current) setReposRefreshing(false);
    }
  }, []);
  useEffect(() => {
    if (!dialogShown) return;
    void loadRepos();
    return onAppEvent("accounts-changed", () => void loadRepos());
  }, [dialogShown, loadRepos]);

  const sendOpening = useCallback(
    async (send: () => Promise<WorkspaceRecord>) => {
      try {
        return await gate.replaceOpen(send, (r) => r.workspace_id);
      } finally {
        // A cancelled download never reports its end.
        setDownloadProgress(null);
      }
    },
    [gate],
  );

  function repoOpened(repo: WorkspaceRecord) {
    setDialogShown(false);
    const id = repo.workspace_id;
    if (tabsRef.current[id]) {
      void switchTab(id);
      return;
    }
    setTabs((old) => ({ ...old, [id]: newTab(repo) }));
    setOrder((old) => [...old, id]);
    setActiveTabId(id);
    void autoBuild("download", id);
  }

  function removeTab(id: string) {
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
  }

  function requestClose(id: string) {
    if (uploadingRef.current === id && !window.confirm(uploadCloseQuestion)) return;
    const repo = tabsRef.current[id]?.repo;
    setCloseDialog({ id, name: (repo && displayName(repo)) || "this workspace" });
  }

  function keepFiles(id: string) {
    setCloseDialog(null);
    call("close_repository", { workspaceId: id }).catch((e) => logFailure("Closing the workspace", e));
    removeTab(id);
  }

  async function deleteWorkspace(id: string) {
    setDeleting(true);
    try {
      const warning = await call("delete_workspace", { workspaceId: id });
      removeTab(id);
      setCloseDialog(null);
      if (warning) showNotice({ type: "error", text: warning });
    } catch (e) {
      showNotice({ type: "error", text: failureText(e) });
    } finally {
      setDeleting(false);
    }
  }

  async function rename(id: string, name: string) {
    try {
      await call("rename_workspace", { workspaceId: id, newName: name });
      patchTab(id, (t) => ({ repo: { ...t.repo, workspace_name: name } }));
    } catch (e) {
      console.error("Rename failed:", failureText(e));
    }
  }

  const runSync = useCallback(
    async (paths: string[] | null, force: boolean) => {
      const id = activeRef.current;
      const tab = id ? tabsRef.current[id] : undefined;
      if (!id || !tab || tab.isLoading) return;
      patchTab(id, { isSyncingServer: true });
      const started = new Promise<void>((resolve) => (downloadStarted.current = resolve));
      try {
        const result = await gate.run(id, () => call("sync_files", { paths, force }), started);
        await refreshAll();
        showNotice({ type: result.failed > 0 ? "error" : "success", text: syncNotice(result, force) });
        if (result.downloaded > 0 && hasCodeFiles(result.downloaded_paths)) await autoBuild("codesync", id);
        else if (!tabsRef.current[id]?.unrealProject) void detectUnreal(id);
      } catch (e) {
        showNotice({ type: "error", text: failureText(e) });
        patchTab(id, { isSyncingServer: false });
        throw e;
      } finally {
        downloadStarted.current = null;
        // A cancelled download never reports its end.
        setDownloadProgress(null);
      }
    },
    [gate, patchTab, refreshAll, showNotice, autoBuild, detectUnreal],
  );

  // Resolves whether anything was checked in; rejects when the check-in failed.
  const runCheckin = useCallback(
    async (paths: string[], message: string): Promise<boolean> => {
      const id = activeRef.current;
      const tab = id ? tabsRef.current[id] : undefined;
      if (!id || !tab) return false;
      const plan = planCheckin(tab, paths);
      const { deletePaths, uploadPaths } = plan;
      if (deletePaths.length === 0 && uploadPaths.length === 0) return false;
      // C++ code is built before it is checked in; a stop here checks
      // nothing in and keeps the selection and the message.
      const project = tab.unrealProject;
      const need = compileNeed(project, plan);
      if (need === "engine" && project) {
        patchTab(id, { checkinResult: { type: "error", text: enginePathRequiredText } });
        const asked = await promptEnginePath(project, "compile");
        if (typeof asked === "object" && asked?.engine_path)
          patchTab(id, { checkinResult: { type: "success", text: enginePathSetText } });
        return false;
      }
      let compiled = false;
      if (need === "compile") {
        const outcome = await compileForCheckin(id, plan);
        if (!outcome.go) {
          patchTab(id, { checkinResult: outcome.result });
          return false;
        }
        compiled = outcome.compiled;
      }
      uploadingRef.current = id;
      setUploading(true);
      uploadingWorkspaceRef.current = id;
      setUploadingWorkspace(id);
      uploadFeed.reset();
      patchTab(id, { checkinResult: null });
      const started = new Promise<void>((resolve) => (uploadStarted.current = resolve));
      try {
        await gate.run(
          id,
          () => call("checkin_files", { paths: uploadPaths, message, deletePaths, compiledOk: compiled }),
          started,
        );
        patchTab(id, (t) => ({
          ...afterCheckin(t, uploadPaths, deletePaths),
          checkinResult: { type: "success", text: checkinText(uploadPaths.length, deletePaths.length) },
        }));
        void refreshAll();
        return true;
      } catch (e) {
        // Another tab became the open repository before the check-in went
        // out: it was never sent.
        if (e instanceof DroppedForSwitch) {
          patchTab(id, { checkinResult: { type: "error", text: tabChangedText } });
          return false;
        }
        patchTab(id, { checkinResult: { type: "error", text: checkinFailureText(failureText(e)) } });
        throw e;
      } finally {
        uploadStarted.current = null;
        uploadingRef.current = null;
        setUploading(false);
        uploadFeed.reset();
        uploadingWorkspaceRef.current = null;
        setUploadingWorkspace(null);
      }
    },
    [gate, patchTab, refreshAll, promptEnginePath, compileForCheckin, uploadFeed],
  );

  // History of a file, or of a folder ("" for the whole repository).
  // Each opening is a new request: the panel opened before it drops its answer.
  const historyRequest = useRef(0);
  const showFileHistory = useCallback((path: string, isFolder: boolean) => {
    setHistoryDialog({ path, isFolder, tabId: activeRef.current, request: ++historyRequest.current });
  }, []);

  const restoreRevision = useCallback(
    async (path: string, revision: number) => {
      const id = activeRef.current;
      const tab = id ? tabsRef.current[id] : undefined;
      if (!id || !tab) return;
      // The path comes from the server and is joined to the workspace
      // folder: one that could climb out of it is refused here already.
      if (!isSafeServerPath(path)) {
        patchTab(id, { checkinResult: { type: "error", text: `${unsafeRestorePathText}: ${path}` } });
        return;
      }
      setDownloadingRevision(true);
      try {
        const saveTo = `${tab.repo.local_path}/${path}`;
        await gate.run(id, () => call("download_file_revision", { path, revision, saveTo }));
        patchTab(id, { checkinResult: { type: "success", text: revisionRestoredText(revision, path) } });
        void refreshAll();
      } catch (e) {
        if (!(e instanceof DroppedForSwitch)) patchTab(id, { checkinResult: { type: "error", text: failureText(e) } });
      } finally {
        setDownloadingRevision(false);
      }
    },
    [gate, patchTab, refreshAll],
  );

  const restoreCommit = useCallback(
    async (hash: string, files: HistoryFile[], mode: "commit" | "snapshot") => {
      const id = activeRef.current;
      if (!id || !tabsRef.current[id]) return;
      const started = new Promise<void>((resolve) => (downloadStarted.current = resolve));
      try {
        const n = await gate.run(
          id,
          () => call("download_commit_files", { commitHash: hash, files: restorableFiles(files), mode }),
          started,
        );
        const text = mode === "commit" ? commitRestoredText(n, hash) : snapshotRestoredText(n, hash);
        patchTab(id, { checkinResult: { type: "success", text } });
        void refreshAll();
      } catch (e) {
        if (!(e instanceof DroppedForSwitch)) patchTab(id, { checkinResult: { type: "error", text: failureText(e) } });
      } finally {
        downloadStarted.current = null;
        // A cancelled or failed restore never sends its last event.
        setRestoreProgress(null);
        setDownloadProgress(null);
      }
    },
    [gate, patchTab, refreshAll],
  );
  const restoreCommitFiles = useCallback(
    (hash: string, files: HistoryFile[]) => void restoreCommit(hash, files, "commit"),
    [restoreCommit],
  );
  const restoreSnapshot = useCallback((hash: string) => void restoreCommit(hash, [], "snapshot"), [restoreCommit]);

  const onTab = useCallback(
    <T,>(send: () => Promise<T>) => {
      const id = activeRef.current;
      if (!id) return Promise.reject(new DroppedForSwitch());
      return gate.run(id, send).then((r) => ({ id, r }));
    },
    [gate],
  );

  const checkout = useCallback(
    async (paths: string[]) => {
      const { id } = await onTab(() => call("checkout_files", { paths }));
      patchTab(id, (t) => ({
        files: markFiles(t.files, paths, { is_locked: true, locked_by: null, status: "locked" }),
      }));
    },
    [onTab, patchTab],
  );
  const revert = useCallback(
    async (paths: string[]) => {
      const { id } = await onTab(() => call("revert_files", { paths }));
      patchTab(id, (t) => ({
        files: markFiles(t.files, paths, {
          is_locked: false,
          locked_by: null,
          status: "tracked",
          sync_status: "synced",
        }),
      }));
    },
    [onTab, patchTab],
  );
  const markDeleted = useCallback(
    (paths: string[], marked: boolean) => {
      const id = activeRef.current;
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
    [patchTab],
  );

  // A check-in from the file list sends only what is pending among the
  // selection: the native check-in commits a named path missing on disk as
  // a deletion, so a selected folder's files never downloaded must stay out.
  const checkinFromList = useCallback(
    (paths: string[], message: string) => {
      const id = activeRef.current;
      const tab = id ? tabsRef.current[id] : undefined;
      if (!tab) return Promise.resolve(false);
      const byPath = new Map(tab.files.map((f) => [f.path, f]));
      const pending = paths.filter((p) => {
        const f = byPath.get(p);
        return f !== undefined && isPendingFile(f, tab);
      });
      return runCheckin(pending, message);
    },
    [runCheckin],
  );

  // Each write sends the whole list and the core runs commands side by side:
  // one write at a time, so the newest list is the one left on disk.
  const dismissWrites = useRef<Promise<void>>(Promise.resolve());
  const dismiss = useCallback(
    (paths: string[]) => {
      const id = activeRef.current;
      const tab = id ? tabsRef.current[id] : undefined;
      if (!id || !tab) return;
      const dismissedPaths = new Set([...tab.dismissedPaths, ...paths]);
      patchTab(id, { dismissedPaths });
      dismissWrites.current = dismissWrites.current.then(() =>
        gate
          .run(id, () => call("set_dismissed_paths", { paths: [...dismissedPaths] }))
          .then(
            () => {},
            (e) => console.error("Dismiss failed:", failureText(e)),
          ),
      );
    },
    [gate, patchTab],
  );
  // A changelist change, then the changelists read again.
  const changeLists = useCallback(
    async (send: () => Promise<unknown>) => {
      const { id } = await onTab(send);
      const changelists = await gate.run(id, () => call("get_changelists"));
      patchTab(id, { changelists });
    },
    [gate, onTab, patchTab],
  );
  const createChangelist = useCallback(
    (name: string, description: string) => changeLists(() => call("create_changelist", { name, description })),
    [changeLists],
  );
  const deleteChangelist = useCallback(
    (changelistId: number) => changeLists(() => call("delete_changelist", { changelistId })),
    [changeLists],
  );
  const renameChangelist = useCallback(
    (changelistId: number, name: string, description: string) =>
      changeLists(() => call("rename_changelist", { changelistId, name, description })),
    [changeLists],
  );
  const moveFiles = useCallback(
    (paths: string[], changelistId: number) =>
      changeLists(() => call("move_files_to_changelist", { paths, changelistId })),
    [changeLists],
  );

  const syncFiles = useCallback((paths: string[]) => runSync(paths, true), [runSync]);
  const confirmForceSync = useCallback((paths: string[]) => setForceSync({ paths }), []);
  const undoDelete = useCallback((paths: string[]) => markDeleted(paths, false), [markDeleted]);
  const deleteFiles = useCallback((paths: string[]) => markDeleted(paths, true), [markDeleted]);
  const dismissResult = useCallback(() => {
    const id = activeRef.current;
    if (id) patchTab(id, { checkinResult: null });
  }, [patchTab]);

  const countPending = useMemo(() => pendingCounter(), []);
  const entries = useMemo(
    () => tabEntries(order, tabs, uploadingWorkspace, countPending),
    [order, tabs, uploadingWorkspace, countPending],
  );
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

  const active = activeTabId ? tabs[activeTabId] : undefined;
  const pendingCount = active ? countPending(active) : 0;
  const busy = !!active && (active.isSyncingServer || active.isLoading);

  function chooseSubTab(sub: SubTab) {
    if (!activeTabId) return;
    patchTab(activeTabId, { activeSubTab: sub });
    if (sub === "history") void refreshAll();
  }

  return (
    <div className="flex h-full flex-col">
      {order.length > 0 ? (
        <div className="p-2">
          <WorkspaceTabBar
            tabs={entries}
            activeTabId={activeTabId}
            onSwitchTab={(id) => void switchTab(id)}
            onCloseTab={requestClose}
            onAddTab={() => setDialogShown(true)}
            onRename={(id, name) => void rename(id, name)}
          />
        </div>
      ) : (
        <EmptyState onOpen={() => setDialogShown(true)} />
      )}

      {active && activeTabId && (
        <>
          <WorkspaceHeader
            subTab={active.activeSubTab}
            pendingCount={pendingCount}
            onSubTab={chooseSubTab}
            unreal={unreal}
            installingBinaries={binaries.installing}
            pendingSync={pendingSync}
            busy={busy}
            onSync={() => {
              setPendingSync(0);
              void runSync(null, false).catch(shownAlready);
            }}
            onStatus={() => void refreshServerStatus()}
            onForceSync={() => setForceSync({ paths: selectedPaths })}
            onPublishEditorBinaries={() => void binaries.compileAndPublish()}
            publishBinariesDisabled={binaries.installing || binaries.publishing}
          />
          {unreal.banner && (
            <BuildBanner
              banner={unreal.banner}
              outputShown={unreal.outputShown}
              onShowOutput={() => unreal.setOutputShown(true)}
              onDismiss={() => unreal.setBanner(null)}
            />
          )}
          {notice && <NoticeLine notice={notice} onClose={() => setNotice(null)} />}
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
            {active.activeSubTab === "files" &&
              (active.folderMissing ? (
                <FolderMissingPanel localPath={active.repo.local_path} onRemove={() => keepFiles(activeTabId)} />
              ) : (
                <FileListView
                  key={activeTabId}
                  files={active.files}
                  repoId={Number(active.repo.id)}
                  currentUsername={username}
                  isSyncingServer={active.isSyncingServer}
                  isLoading={active.isLoading}
                  deletedPaths={active.deletedPaths}
                  checkinResult={active.checkinResult}
                  onRefresh={refreshAll}
                  onCheckout={checkout}
                  onAddFiles={checkout}
                  onCheckin={checkinFromList}
                  onRevert={revert}
                  onUndoDelete={undoDelete}
                  onDeleteFiles={deleteFiles}
                  onSyncFiles={syncFiles}
                  onConfirmForceSync={confirmForceSync}
                  onDismissResult={dismissResult}
                  onSelectionChange={setSelectedPaths}
                  onShowFileHistory={showFileHistory}
                />
              ))}
            {active.activeSubTab === "history" && (
              <RepositoryHistoryView
                key={activeTabId}
                entries={active.historyEntries}
                isLoading={active.isLoadingHistory}
                error={active.historyError}
                onGetRevision={(path, revision) => void restoreRevision(path, revision)}
                onGetCommitFiles={restoreCommitFiles}
                onGetSnapshot={restoreSnapshot}
                isDownloading={restoreProgress !== null || downloadingRevision}
                repoId={Number(active.repo.id)}
              />
            )}
            {active.activeSubTab === "pending" && (
              <PendingChangesPanel
                key={activeTabId}
                files={active.files}
                locks={active.locks}
                deletedPaths={active.deletedPaths}
                dismissedPaths={active.dismissedPaths}
                changelists={active.changelists}
                repoId={Number(active.repo.id)}
                onCheckin={runCheckin}
                onRevert={revert}
                onUndoDelete={undoDelete}
                onDismiss={dismiss}
                onRefresh={refreshAll}
                onCreateChangelist={createChangelist}
                onDeleteChangelist={deleteChangelist}
                onRenameChangelist={renameChangelist}
                onMoveFiles={moveFiles}
              />
            )}
          </div>
        </>
      )}
      {!active && notice && <NoticeLine notice={notice} onClose={() => setNotice(null)} />}

      {dialogShown && (
        <OpenRepositoryDialog
          serverRepos={serverRepos}
          openRepoCount={openRepoCount}
          recentRepoPaths={recentRepoPaths}
          onRepoOpened={repoOpened}
          onSwitchToRepo={(repoId) => {
            const id = orderRef.current.find((t) => tabsRef.current[t]?.repo.id === repoId);
            if (!id) return;
            void switchTab(id);
            setDialogShown(false);
          }}
          canCreateRepo={role === "admin"}
          onRefresh={() => void loadRepos()}
          isRefreshing={reposRefreshing}
          onClose={() => setDialogShown(false)}
          error={repoDialogError}
          setError={setRepoDialogError}
          sendOpening={sendOpening}
        />
      )}
      {closeDialog && (
        <CloseTabDialog
          name={closeDialog.name}
          deleting={deleting}
          onCancel={() => setCloseDialog(null)}
          onKeep={() => keepFiles(closeDialog.id)}
          onDelete={() => void deleteWorkspace(closeDialog.id)}
        />
      )}
      {forceSync && (
        <ForceSyncDialog
          count={forceSync.paths.length}
          onCancel={() => setForceSync(null)}
          onConfirm={() => {
            const paths = forceSync.paths;
            setForceSync(null);
            void runSync(paths.length > 0 ? paths : null, true).catch(shownAlready);
          }}
        />
      )}
      {uploading && (
        <UploadDialog
          feed={uploadFeed}
          onCancel={() => void call("cancel_upload").catch((e) => logFailure("Cancelling the upload", e))}
        />
      )}
      {historyDialog && (
        <FileHistoryPanel
          key={historyDialog.request}
          target={historyDialog}
          gate={gate}
          busy={downloadingRevision || restoreProgress !== null}
          downloadingRevision={downloadingRevision}
          onGetRevision={(path, revision) => void restoreRevision(path, revision)}
          onGetAll={restoreCommitFiles}
          onClose={() => setHistoryDialog(null)}
        />
      )}
      {restoreProgress && (
        <RestoreDialog
          progress={restoreProgress}
          onCancel={() => void call("cancel_download").catch((e) => logFailure("Cancelling the restore", e))}
        />
      )}
      {downloadProgress && (
        <DownloadDialog
          progress={downloadProgress}
          onCancel={() => void call("cancel_download").catch((e) => logFailure("Cancelling the download", e))}
        />
      )}
      {unreal.packageShown && <PackageDialog tools={unreal} />}
      {unreal.publishShown && <PublishDialog tools={unreal} />}
      {unreal.publishing && <PublishingDialog tools={unreal} />}
      <PublishResultCard tools={unreal} />
    </div>
  );
}

const listRepos = () => call("list_repositories");
