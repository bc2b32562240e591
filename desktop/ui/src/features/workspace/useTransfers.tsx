// The flows that move files between the active tab and the server (sync,
// check-in, restores of revisions and commits), the progress each shows and
// their dialogs. Several panels start them; the progress is one for the screen.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, failureText, listenEvent } from "../../commands";
import type {
  CommitDownloadProgress,
  DownloadProgress,
  HistoryFile,
  UploadProgress,
  WorkspaceRecord,
} from "../../commands/records";
import { hasCodeFiles } from "../../lib/workspace";
import { logFailure, shownAlready } from "../../lib/log";
import type { EditorBinaries } from "./binaries/useEditorBinaries";
import { compileNeed, enginePathRequiredText, enginePathSetText, planCheckin, tabChangedText } from "./compileFirst";
import {
  commitRestoredText,
  isSafeServerPath,
  restorableFiles,
  revisionRestoredText,
  snapshotRestoredText,
  unsafeRestorePathText,
} from "./history";
import type { TabAccess } from "./openTabs";
import { UploadProgressFeed } from "./progressFeed";
import { DroppedForSwitch } from "./repoGate";
import { DownloadDialog, ForceSyncDialog, RestoreDialog, UploadDialog } from "./TransferDialogs";
import { checkinFailureText, checkinText, syncNotice } from "./transferTexts";
import type { UnrealTools } from "./unreal/useUnrealTools";
import { afterCheckin, type Outcome } from "./workspaceTab";

interface TransfersInput {
  access: TabAccess;
  refreshAll(): Promise<void>;
  showNotice(notice: Outcome): void;
  unreal: Pick<UnrealTools, "detect" | "promptEnginePath">;
  binaries: Pick<EditorBinaries, "autoBuild" | "compileForCheckin">;
}

// What the transfers show while they run, for the one dialog of each, and
// the hooks their commands' first progress events resolve.
function useTransferProgress(access: TabAccess, detectUnreal: UnrealTools["detect"]) {
  const [uploading, setUploading] = useState(false);
  const [uploadingWorkspace, setUploadingWorkspace] = useState<string | null>(null);
  const [downloadProgress, setDownloadProgress] = useState<DownloadProgress | null>(null);
  const [restoreProgress, setRestoreProgress] = useState<CommitDownloadProgress | null>(null);
  const [downloadingRevision, setDownloadingRevision] = useState(false);
  const uploadingRef = useRef<string | null>(null);
  const uploadFeed = useRef(new UploadProgressFeed()).current;
  const uploadingWorkspaceRef = useRef<string | null>(null);
  // Resolved by the first progress event of the transfer running now: from
  // then on it no longer holds a tab switch.
  const uploadStarted = useRef<(() => void) | null>(null);
  const downloadStarted = useRef<(() => void) | null>(null);

  useEffect(() => {
    const stops = [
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
        const id = access.activeId();
        if (payload.phase === "done" && id) void detectUnreal(id);
      }),
      listenEvent<CommitDownloadProgress>("commit-download-progress", ({ payload }) => {
        downloadStarted.current?.();
        setRestoreProgress(payload.done ? null : payload);
      }),
    ];
    return () => {
      for (const stop of stops)
        void stop.then((s) => s()).catch((e) => logFailure("Ending a workspace event subscription", e));
    };
  }, [access, detectUnreal, uploadFeed]);

  const setUploadingTab = useCallback(
    (id: string | null) => {
      uploadingRef.current = id;
      setUploading(id !== null);
      uploadFeed.reset();
      uploadingWorkspaceRef.current = id;
      setUploadingWorkspace(id);
    },
    [uploadFeed],
  );

  return {
    uploading,
    uploadingWorkspace,
    uploadingRef,
    uploadFeed,
    uploadStarted,
    downloadStarted,
    setUploadingTab,
    downloadProgress,
    setDownloadProgress,
    restoreProgress,
    setRestoreProgress,
    downloadingRevision,
    setDownloadingRevision,
  };
}
type Progress = ReturnType<typeof useTransferProgress>;

function useSync({ access, refreshAll, showNotice, unreal, binaries }: TransfersInput, progress: Progress) {
  const { gate, patchTab } = access;
  const { detect: detectUnreal } = unreal;
  const { autoBuild } = binaries;
  const { downloadStarted, setDownloadProgress } = progress;
  const sendOpening = useCallback(
    async (send: () => Promise<WorkspaceRecord>) => {
      try {
        return await gate.replaceOpen(send, (r) => r.workspace_id);
      } finally {
        // A cancelled download never reports its end.
        setDownloadProgress(null);
      }
    },
    [gate, setDownloadProgress],
  );

  const runSync = useCallback(
    async (paths: string[] | null, force: boolean) => {
      const id = access.activeId();
      const tab = access.tab(id);
      if (!id || !tab || tab.isLoading) return;
      patchTab(id, { isSyncingServer: true });
      const started = new Promise<void>((resolve) => (downloadStarted.current = resolve));
      try {
        const result = await gate.run(id, () => call("sync_files", { paths, force }), started);
        await refreshAll();
        showNotice({ type: result.failed > 0 ? "error" : "success", text: syncNotice(result, force) });
        if (result.downloaded > 0 && hasCodeFiles(result.downloaded_paths)) await autoBuild("codesync", id);
        else if (!access.tab(id)?.unrealProject) void detectUnreal(id);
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
    [access, gate, patchTab, refreshAll, showNotice, autoBuild, detectUnreal, downloadStarted, setDownloadProgress],
  );

  return { sendOpening, runSync };
}

function useCheckin({ access, refreshAll, unreal, binaries }: TransfersInput, progress: Progress) {
  const { gate, patchTab } = access;
  const { promptEnginePath } = unreal;
  const { compileForCheckin } = binaries;
  const { uploadStarted, setUploadingTab } = progress;
  // Resolves whether anything was checked in; rejects when the check-in failed.
  const runCheckin = useCallback(
    async (paths: string[], message: string): Promise<boolean> => {
      const id = access.activeId();
      const tab = access.tab(id);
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
      setUploadingTab(id);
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
        setUploadingTab(null);
      }
    },
    [access, gate, patchTab, refreshAll, promptEnginePath, compileForCheckin, setUploadingTab, uploadStarted],
  );

  return runCheckin;
}

function useRestores({ access, refreshAll }: TransfersInput, progress: Progress) {
  const { gate, patchTab } = access;
  const { downloadStarted, setDownloadingRevision, setRestoreProgress, setDownloadProgress } = progress;
  const restoreRevision = useCallback(
    async (path: string, revision: number) => {
      const id = access.activeId();
      const tab = access.tab(id);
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
    [access, gate, patchTab, refreshAll, setDownloadingRevision],
  );

  const restoreCommit = useCallback(
    async (hash: string, files: HistoryFile[], mode: "commit" | "snapshot") => {
      const id = access.activeId();
      if (!id || !access.tab(id)) return;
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
    [access, gate, patchTab, refreshAll, downloadStarted, setDownloadProgress, setRestoreProgress],
  );

  const restore = {
    revision: useCallback((path: string, revision: number) => void restoreRevision(path, revision), [restoreRevision]),
    commitFiles: useCallback(
      (hash: string, files: HistoryFile[]) => void restoreCommit(hash, files, "commit"),
      [restoreCommit],
    ),
    snapshot: useCallback((hash: string) => void restoreCommit(hash, [], "snapshot"), [restoreCommit]),
    downloadingRevision: progress.downloadingRevision,
    busy: progress.restoreProgress !== null || progress.downloadingRevision,
  };

  return restore;
}

export function useTransfers(input: TransfersInput) {
  const progress = useTransferProgress(input.access, input.unreal.detect);
  const { uploading, uploadFeed, restoreProgress, downloadProgress } = progress;
  const { sendOpening, runSync } = useSync(input, progress);
  const runCheckin = useCheckin(input, progress);
  const restore = useRestores(input, progress);
  const [forceSync, setForceSync] = useState<{ paths: string[] } | null>(null);
  const syncFiles = useCallback((paths: string[]) => runSync(paths, true), [runSync]);
  const askForceSync = useCallback((paths: string[]) => setForceSync({ paths }), []);

  const dialogs = (
    <>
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
    </>
  );
  const progressDialogs = (
    <>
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
    </>
  );

  return {
    uploadingWorkspace: progress.uploadingWorkspace,
    isUploading: (id: string) => progress.uploadingRef.current === id,
    sendOpening,
    runSync,
    syncFiles,
    askForceSync,
    runCheckin,
    restore,
    dialogs,
    progressDialogs,
  };
}

export type Transfers = ReturnType<typeof useTransfers>;
