// The editor binaries of the workspace screen: the automatic build after a
// clone or a code sync, the binaries waiting for the editor to close, the
// manual compile-and-publish, the progress of binaries uploads and installs,
// and the compile before a C++ check-in. They use the screen's one build
// state, which the Unreal tools own.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { call, failureText, listenEvent } from "../../../commands";
import type { BinariesProgress, BinariesUploadFailed, UnrealProjectInfo } from "../../../commands/records";
import { compileBeforeCheckin, type CheckinPlan, type CompileOutcome } from "../compileFirst";
import { DroppedForSwitch, type RepoGate } from "../repoGate";
import type { Outcome } from "../workspaceTab";
import {
  BinariesStore,
  compileAndPublishBinaries,
  retryBinariesInstall,
  runAutoBuild,
  type BinariesPorts,
  type BuildPort,
} from "./binariesFlows";
import { phaseLine, uploadFailedText, type AutoBuildReason } from "./binariesTexts";
import { logFailure } from "../../../lib/log";

interface Ref<T> {
  current: T;
}

// What these flows use of the Unreal tools' build state.
export interface SharedBuild {
  buildingRef: Ref<boolean>;
  buildCancelled: Ref<boolean>;
  autoBuildOwnsRun: Ref<boolean>;
  output: { append(line: string): void };
  publishing: boolean;
  startBuild(firstLines?: readonly string[]): void;
  setBuilding(on: boolean): void;
  setBuildFailed(failed: boolean): void;
  setBanner(banner: Outcome | null): void;
  failBuild(error: unknown): void;
  detect(tabId: string): Promise<UnrealProjectInfo | null>;
  promptEnginePath(
    info: UnrealProjectInfo,
    reason?: "compile" | "plugin",
  ): Promise<UnrealProjectInfo | null | "declined" | "failed">;
  chooseEnginePath(): unknown;
}

export interface EditorBinariesInput {
  build: SharedBuild;
  gate: RepoGate;
  activeTabId: string | null;
  project: UnrealProjectInfo | null;
  showNotice(notice: Outcome): void;
}

export function useEditorBinaries({ build, gate, activeTabId, project, showNotice }: EditorBinariesInput) {
  const store = useRef(new BinariesStore()).current;
  const state = useSyncExternalStore(store.watch, store.get);
  const activeRef = useRef(activeTabId);
  activeRef.current = activeTabId;
  const buildRef = useRef(build);
  buildRef.current = build;
  const projectRef = useRef(project);
  projectRef.current = project;
  const noticeRef = useRef(showNotice);
  noticeRef.current = showNotice;

  const buildPort = useMemo<BuildPort>(
    () => ({
      building: () => buildRef.current.buildingRef.current,
      cancelled: () => buildRef.current.buildCancelled.current,
      start: (first) => buildRef.current.startBuild([first]),
      append: (line) => buildRef.current.output.append(line),
      stop: () => buildRef.current.setBuilding(false),
      result: (failed, banner) => {
        buildRef.current.setBuildFailed(failed);
        buildRef.current.setBanner(banner);
      },
      failBuild: (e) => buildRef.current.failBuild(e),
    }),
    [],
  );

  // A tool command for `workspace` (the active tab when null). It does not
  // hold tab switches for the minutes it may run: the native side has taken
  // the workspace by the time the command arrives.
  const send = useCallback(
    <T>(workspace: string | null, command: () => Promise<T>): Promise<T> => {
      const id = workspace ?? activeRef.current;
      if (!id) return Promise.reject(new DroppedForSwitch());
      return gate.run(id, command, Promise.resolve());
    },
    [gate],
  );

  const ports = useMemo<BinariesPorts<UnrealProjectInfo>>(
    () => ({
      tools: {
        detect: (ws) => {
          const id = ws ?? activeRef.current;
          return id ? buildRef.current.detect(id) : Promise.resolve(null);
        },
        tryInstall: (ws) => send(ws, () => call("try_install_editor_binaries")),
        needsCompile: (ws) => send(ws, () => call("unreal_needs_compile")),
        generate: (ws) => send(ws, () => call("generate_project_files")),
        compile: (ws) => send(ws, () => call("compile_project")),
        publishManual: (ws) => send(ws, () => call("publish_editor_binaries_manual")),
      },
      build: {
        ...buildPort,
        // The exit lines of an automatic build's two tools end nothing: the
        // flow ends the build once both have run.
        start: (first) => {
          buildPort.start(first);
          buildRef.current.autoBuildOwnsRun.current = store.get().autoBuildRunning;
        },
        stop: () => {
          buildRef.current.autoBuildOwnsRun.current = false;
          buildPort.stop();
        },
      },
      store,
      activeTab: () => activeRef.current,
      // Detection already stored the project on its tab.
      setProject: () => {},
      promptEnginePath: async (info) => {
        const asked = await buildRef.current.promptEnginePath(info, "compile");
        return asked === null ? "failed" : asked;
      },
      chooseEnginePath: () => void buildRef.current.chooseEnginePath(),
      notice: (n) => noticeRef.current(n),
      errorText: failureText,
      publishingBuild: () => buildRef.current.publishing,
    }),
    [buildPort, send, store],
  );

  const autoBuild = useCallback(
    (reason: AutoBuildReason, workspace: string | null) => runAutoBuild(ports, reason, workspace),
    [ports],
  );
  const retryInstall = useCallback(() => retryBinariesInstall(ports), [ports]);
  const compileAndPublish = useCallback(() => compileAndPublishBinaries(ports, projectRef.current), [ports]);
  const dismissReady = useCallback(() => store.set({ readyWorkspace: null }), [store]);

  // The compile of a C++ check-in, for the tab `tabId`.
  const compileForCheckin = useCallback(
    (tabId: string, plan: CheckinPlan): Promise<CompileOutcome> =>
      compileBeforeCheckin(
        {
          build: buildPort,
          compile: () => send(tabId, () => call("compile_project")),
          errorText: failureText,
          stillActive: () => activeRef.current === tabId && gate.open === tabId,
        },
        plan,
      ),
    [buildPort, gate, send],
  );

  // Upload and install progress: one output line per new phase, the last
  // phases kept for the life of the screen.
  const lastPhase = useRef({ upload: "", install: "" });
  useEffect(() => {
    const progress = (kind: "upload" | "install") => (p: BinariesProgress) => {
      const line = phaseLine(kind, p, lastPhase.current[kind]);
      if (line === null) return;
      lastPhase.current[kind] = p.phase;
      buildRef.current.output.append(line);
    };
    const onUpload = progress("upload");
    const onInstall = progress("install");
    const stops = [
      listenEvent<BinariesUploadFailed>("binaries-upload-failed", ({ payload }) => {
        console.warn("binaries-upload-failed:", payload.message);
        noticeRef.current({ type: "error", text: uploadFailedText });
      }),
      listenEvent<BinariesProgress>("binaries-upload-progress", ({ payload }) => onUpload(payload)),
      listenEvent<BinariesProgress>("binaries-install-progress", ({ payload }) => onInstall(payload)),
    ];
    return () => {
      for (const stop of stops)
        void stop.then((s) => s()).catch((e) => logFailure("Ending a binaries event subscription", e));
    };
  }, []);

  return {
    ...state,
    autoBuild,
    retryInstall,
    compileAndPublish,
    dismissReady,
    compileForCheckin,
  };
}

export type EditorBinaries = ReturnType<typeof useEditorBinaries>;
