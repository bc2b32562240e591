// The Unreal side of the workspace screen: the active tab's project, the
// engine plug-in status, the engine-path questions, the editor and its
// running poll, the engine tool runs with their output and banner, and
// packaging and build publishing. Every engine tool run of the screen (the
// toolbar's, a check-in's compile, an automatic build) shares the one build
// state kept here.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import { askDialog, call, failureText, listenEvent, openDialog } from "../../../commands";
import type {
  PackageConfig,
  PluginStatus,
  PublishBuildProgress,
  UeBuildOutput,
  UnrealProjectInfo,
} from "../../../commands/records";
import { DroppedForSwitch, logUnlessDropped, type RepoGate } from "../repoGate";
import type { Outcome, WorkspaceTab } from "../workspaceTab";
import { BuildOutput } from "./buildOutput";
import {
  cancelledBanner,
  cancelledLine,
  enginePathQuestion,
  enginePathTitle,
  engineFolderTitle,
  exitBanner,
  exitLine,
  failBuildLine,
  pluginFailure,
  platformOf,
  publishFailureText,
  publishedText,
  stopFailedLine,
  stopRequestedLine,
  stopResult,
  type Banner,
  type EnginePathReason,
} from "./unrealTexts";
import { logFailure } from "../../../lib/log";

export const pluginCheckEveryMs = 21_600_000;
export const editorPollEveryMs = 3_000;
export const editorLaunchingMs = 30_000;
export const bannerMs = 10_000;

export type PromptOutcome = UnrealProjectInfo | null | "declined" | "failed";

export interface UnrealToolsInput {
  activeTabId: string | null;
  gate: RepoGate;
  patchTab(id: string, patch: Partial<WorkspaceTab>): void;
  showNotice(notice: Outcome): void;
  project: UnrealProjectInfo | null;
}

export interface PackageChoices {
  config: PackageConfig;
  platform: string;
  pak: boolean;
  compressed: boolean;
  clean: boolean;
}

export interface PublishResult {
  type: "success" | "error";
  text: string;
}

const hasEngine = (p: UnrealProjectInfo | null): p is UnrealProjectInfo => !!p?.engine_path;

export function useUnrealTools({ activeTabId, gate, patchTab, showNotice, project }: UnrealToolsInput) {
  const [pluginStatus, setPluginStatus] = useState<PluginStatus | null>(null);
  const [checkingPlugin, setCheckingPlugin] = useState(false);
  const [building, setBuildingFlag] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [launching, setLaunching] = useState(false);
  const [editorRunning, setEditorRunning] = useState(false);
  const [outputShown, setOutputShown] = useState(false);
  const [buildFailed, setBuildFailed] = useState(false);
  const [banner, setBannerState] = useState<Banner | null>(null);
  const [packageShown, setPackageShown] = useState(false);
  const [choices, setChoices] = useState<PackageChoices>(() => ({
    config: "Development",
    platform: platformOf(navigator.userAgent),
    pak: true,
    compressed: true,
    clean: false,
  }));
  const [publishShown, setPublishShown] = useState(false);
  const [publishConfig, setPublishConfig] = useState<PackageConfig>("Shipping");
  const [packagedConfigs, setPackagedConfigs] = useState<PackageConfig[]>([]);
  const [version, setVersion] = useState("");
  const [releaseNotes, setReleaseNotes] = useState("");
  const [publishing, setPublishing] = useState(false);
  const [cancellingPublish, setCancellingPublish] = useState(false);
  const [publishProgress, setPublishProgress] = useState<PublishBuildProgress | null>(null);
  const [publishResult, setPublishResult] = useState<PublishResult | null>(null);

  const output = useRef(new BuildOutput()).current;
  const projectRef = useRef(project);
  projectRef.current = project;
  const activeRef = useRef(activeTabId);
  activeRef.current = activeTabId;
  const buildingRef = useRef(false);
  const stopRequested = useRef(false);
  // Set by the run's "cancelled" line, cleared when a build starts; flows
  // that wait for a compile read it when the compile answers.
  const buildCancelled = useRef(false);
  // Set while an automatic build runs its tools one after another: their
  // "exit" lines must not end the build state or show a banner.
  const autoBuildOwnsRun: MutableRefObject<boolean> = useRef(false);
  const questionOpen = useRef(false);
  const askedForPlugin = useRef(new Set<string>());
  const bannerTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const launchTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const publishConfigRef = useRef(publishConfig);
  publishConfigRef.current = publishConfig;
  const userCancelledPublish = useRef(false);
  const pluginRequest = useRef(0);

  const setBuilding = useCallback((on: boolean) => {
    buildingRef.current = on;
    if (on) buildCancelled.current = false;
    else {
      stopRequested.current = false;
      setStopping(false);
    }
    setBuildingFlag(on);
  }, []);

  const setBanner = useCallback((next: Banner | null) => {
    clearTimeout(bannerTimer.current);
    setBannerState(next);
    if (next) bannerTimer.current = setTimeout(() => setBannerState(null), bannerMs);
  }, []);
  useEffect(
    () => () => {
      clearTimeout(bannerTimer.current);
      clearTimeout(launchTimer.current);
    },
    [],
  );

  // A new run: building, its output emptied (or set to the flow's first
  // line), no failure and no banner, the panel shown.
  const startBuild = useCallback(
    (firstLines: readonly string[] = []) => {
      setBuilding(true);
      output.reset(firstLines);
      setBuildFailed(false);
      setBanner(null);
      setOutputShown(true);
    },
    [output, setBanner, setBuilding],
  );

  const failBuild = useCallback(
    (error: unknown) => {
      const text = failureText(error);
      output.append(failBuildLine(text));
      setBuilding(false);
      setBuildFailed(true);
      setBanner({ type: "error", text });
    },
    [output, setBanner, setBuilding],
  );

  // The tab's project as detection finds it now; none when that fails.
  const detect = useCallback(
    async (tabId: string): Promise<UnrealProjectInfo | null> => {
      try {
        const info = await gate.run(tabId, () => call("detect_unreal_project"));
        patchTab(tabId, { unrealProject: info ?? null });
        return info ?? null;
      } catch (e) {
        if (!(e instanceof DroppedForSwitch)) patchTab(tabId, { unrealProject: null });
        return null;
      }
    },
    [gate, patchTab],
  );

  // Stores the chosen engine folder and reads the project again; throws
  // what failed.
  const storeEnginePath = useCallback(
    async (enginePath: string): Promise<UnrealProjectInfo | null> => {
      const tabId = activeRef.current;
      if (!tabId) throw new DroppedForSwitch();
      await gate.run(tabId, () => call("set_unreal_engine_path", { enginePath }));
      const info = await gate.run(tabId, () => call("detect_unreal_project"));
      patchTab(tabId, { unrealProject: info ?? null });
      return info ?? null;
    },
    [gate, patchTab],
  );

  const pickEngineFolder = async (): Promise<string | null> => {
    const folder = await openDialog({ directory: true, title: engineFolderTitle });
    return typeof folder === "string" && folder !== "" ? folder : null;
  };

  const promptEnginePath = useCallback(
    async (info: UnrealProjectInfo, reason: EnginePathReason = "compile"): Promise<PromptOutcome> => {
      if (questionOpen.current) return "declined";
      questionOpen.current = true;
      try {
        const yes = await askDialog(enginePathQuestion(info, reason), { title: enginePathTitle(reason), kind: "info" });
        if (!yes) return "declined";
        const folder = await pickEngineFolder();
        if (!folder) return "declined";
        return await storeEnginePath(folder);
      } catch (e) {
        showNotice({ type: "error", text: failureText(e) });
        return "failed";
      } finally {
        questionOpen.current = false;
      }
    },
    [showNotice, storeEnginePath],
  );

  const chooseEnginePath = useCallback(async () => {
    try {
      const folder = await pickEngineFolder();
      if (!folder) return;
      await storeEnginePath(folder);
    } catch (e) {
      window.alert(failureText(e));
    }
  }, [storeEnginePath]);

  const checkUePlugin = useCallback(
    async (info: UnrealProjectInfo, apply: boolean) => {
      if (!info.uproject_path) return;
      const request = ++pluginRequest.current;
      setCheckingPlugin(true);
      try {
        const status = await call("ensure_ue_plugin", {
          uprojectPath: info.uproject_path,
          enginePath: info.engine_path ?? "",
          engineAssociation: info.engine_association ?? "",
          apply,
        });
        if (request !== pluginRequest.current) return;
        setPluginStatus(status);
        if (status.action === "needs_engine_path" && !apply && !askedForPlugin.current.has(info.uproject_path)) {
          askedForPlugin.current.add(info.uproject_path);
          void promptEnginePath(info, "plugin");
        }
      } catch (e) {
        if (request === pluginRequest.current) setPluginStatus(pluginFailure(info, failureText(e)));
      } finally {
        if (request === pluginRequest.current) setCheckingPlugin(false);
      }
    },
    [promptEnginePath],
  );

  // The plug-in check follows the project's file and engine: now, and
  // every 6 hours while they stay the same.
  const uprojectPath = project?.uproject_path ?? "";
  const association = project?.engine_association ?? "";
  const enginePath = project?.engine_path ?? "";
  useEffect(() => {
    const info = projectRef.current;
    if (!info || !uprojectPath) {
      pluginRequest.current++;
      setPluginStatus(null);
      setCheckingPlugin(false);
      return;
    }
    void checkUePlugin(info, false);
    const timer = setInterval(() => {
      if (projectRef.current) void checkUePlugin(projectRef.current, false);
    }, pluginCheckEveryMs);
    return () => clearInterval(timer);
  }, [uprojectPath, association, enginePath, checkUePlugin]);

  const pluginClicked = useCallback(() => {
    const info = projectRef.current;
    if (!info) return;
    if (pluginStatus?.action === "needs_engine_path") void promptEnginePath(info, "plugin");
    else void checkUePlugin(info, true);
  }, [checkUePlugin, pluginStatus, promptEnginePath]);

  // The editor-running poll, while the tab holds a project.
  const hasProject = project !== null;
  useEffect(() => {
    const tabId = activeTabId;
    if (!hasProject || !tabId) {
      setEditorRunning(false);
      return;
    }
    let live = true;
    const poll = () =>
      gate
        .run(tabId, () => call("is_unreal_editor_running"))
        .then((running) => {
          if (live) setEditorRunning(running === true);
        })
        .catch(logUnlessDropped("Asking whether the editor runs"));
    void poll();
    const timer = setInterval(poll, editorPollEveryMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [activeTabId, hasProject, uprojectPath, gate]);

  // Sends a tool command for the active tab without holding tab switches
  // for the minutes it runs.
  const sendTool = useCallback(
    <T>(send: () => Promise<T>): Promise<T> => {
      const tabId = activeRef.current;
      if (!tabId) return Promise.reject(new DroppedForSwitch());
      return gate.run(tabId, send, Promise.resolve());
    },
    [gate],
  );

  const launchEditor = useCallback(async () => {
    if (!hasEngine(projectRef.current)) {
      void chooseEnginePath();
      return;
    }
    if (launching || editorRunning) return;
    setLaunching(true);
    try {
      await sendTool(() => call("launch_unreal_editor"));
      setEditorRunning(true);
      clearTimeout(launchTimer.current);
      launchTimer.current = setTimeout(() => setLaunching(false), editorLaunchingMs);
    } catch (e) {
      window.alert(failureText(e));
      setLaunching(false);
    }
  }, [chooseEnginePath, editorRunning, launching, sendTool]);

  const openProjectFolder = useCallback(() => {
    sendTool(() => call("open_project_folder")).catch((e) => window.alert(failureText(e)));
  }, [sendTool]);

  const runTool = useCallback(
    (command: "compile_project" | "generate_project_files") => {
      if (!hasEngine(projectRef.current)) {
        void chooseEnginePath();
        return;
      }
      startBuild();
      sendTool(() => call(command)).catch(failBuild);
    },
    [chooseEnginePath, failBuild, sendTool, startBuild],
  );

  const stopBuild = useCallback(async () => {
    if (stopRequested.current) return;
    stopRequested.current = true;
    setStopping(true);
    output.append(stopRequestedLine);
    const clear = () => {
      stopRequested.current = false;
      setStopping(false);
    };
    try {
      const { line, done } = stopResult(await call("cancel_build"));
      if (line) output.append(line);
      if (done) clear();
    } catch (e) {
      output.append(stopFailedLine(failureText(e)));
      clear();
    }
  }, [output]);

  // The run's output and its end.
  const onBuildOutput = useCallback(
    ({ stream, data }: UeBuildOutput) => {
      if (stream !== "exit" && stream !== "cancelled") {
        output.append(data);
        return;
      }
      if (stream === "cancelled") {
        buildCancelled.current = true;
        output.append(cancelledLine);
      } else output.append(exitLine(data));
      if (autoBuildOwnsRun.current) return;
      setBuilding(false);
      if (stream === "cancelled") {
        setBuildFailed(false);
        setBanner(cancelledBanner);
      } else {
        const end = exitBanner(data);
        setBuildFailed(end.failed);
        setBanner(end.banner);
      }
    },
    [output, setBanner, setBuilding],
  );
  const publishingRef = useRef(false);
  useEffect(() => {
    const stops = [
      listenEvent<UeBuildOutput>("ue-build-output", ({ payload }) => onBuildOutput(payload)),
      listenEvent<PublishBuildProgress>("publish-build-progress", ({ payload }) => {
        if (publishingRef.current) setPublishProgress(payload);
      }),
    ];
    return () => {
      for (const stop of stops)
        void stop.then((s) => s()).catch((e) => logFailure("Ending an editor event subscription", e));
    };
  }, [onBuildOutput]);

  const packageGame = useCallback(() => {
    if (!hasEngine(projectRef.current)) {
      void chooseEnginePath();
      return;
    }
    setPackageShown(false);
    startBuild();
    sendTool(() => call("package_game", { ...choices })).catch(failBuild);
  }, [chooseEnginePath, choices, failBuild, sendTool, startBuild]);

  const openPublish = useCallback(() => {
    setVersion("");
    setReleaseNotes("");
    setPublishResult(null);
    setPackagedConfigs([]);
    setPublishShown(true);
    sendTool(() => call("list_packaged_configs"))
      .then((list) => {
        setPackagedConfigs(list);
        if (list.length > 0 && !list.includes(publishConfigRef.current)) setPublishConfig(list[0]);
      })
      .catch(logUnlessDropped("Listing the packaged configurations"));
  }, [sendTool]);

  const publishBuild = useCallback(async () => {
    const trimmed = version.trim();
    if (!trimmed) {
      setPublishResult({ type: "error", text: "Version is required" });
      return;
    }
    const config = publishConfig;
    publishingRef.current = true;
    userCancelledPublish.current = false;
    setPublishing(true);
    setCancellingPublish(false);
    setPublishResult(null);
    setPublishProgress(null);
    setPublishShown(false);
    try {
      const notes = releaseNotes.trim();
      const result = await sendTool(() =>
        call("publish_build", { config, version: trimmed, releaseNotes: notes === "" ? null : notes }),
      );
      setPublishResult({ type: "success", text: publishedText(result, config) });
    } catch (e) {
      setPublishResult({ type: "error", text: publishFailureText(failureText(e), userCancelledPublish.current) });
    } finally {
      publishingRef.current = false;
      setPublishing(false);
      setCancellingPublish(false);
      setPublishProgress(null);
    }
  }, [publishConfig, releaseNotes, sendTool, version]);

  const cancelPublish = useCallback(() => {
    userCancelledPublish.current = true;
    setCancellingPublish(true);
    call("cancel_publish_build").catch((e) => logFailure("Cancelling the publish", e));
  }, []);

  return useMemo(
    () => ({
      project,
      // Project and engine path.
      detect,
      promptEnginePath,
      chooseEnginePath,
      // Plug-in.
      pluginStatus,
      checkingPlugin,
      pluginClicked,
      // Editor.
      launching,
      editorRunning,
      launchEditor,
      openProjectFolder,
      // The build state every engine tool run shares.
      building,
      buildingRef,
      stopping,
      buildFailed,
      setBuildFailed,
      banner,
      setBanner,
      outputShown,
      setOutputShown,
      output,
      buildCancelled,
      autoBuildOwnsRun,
      setBuilding,
      startBuild,
      failBuild,
      stopBuild,
      runTool,
      // Packaging.
      packageShown,
      setPackageShown,
      choices,
      setChoices,
      packageGame,
      // Publishing.
      publishShown,
      setPublishShown,
      publishConfig,
      setPublishConfig,
      packagedConfigs,
      version,
      setVersion,
      releaseNotes,
      setReleaseNotes,
      publishing,
      cancellingPublish,
      publishProgress,
      publishResult,
      setPublishResult,
      openPublish,
      publishBuild,
      cancelPublish,
    }),
    [
      project,
      detect,
      promptEnginePath,
      chooseEnginePath,
      pluginStatus,
      checkingPlugin,
      pluginClicked,
      launching,
      editorRunning,
      launchEditor,
      openProjectFolder,
      building,
      stopping,
      buildFailed,
      banner,
      setBanner,
      outputShown,
      output,
      setBuilding,
      startBuild,
      failBuild,
      stopBuild,
      runTool,
      packageShown,
      choices,
      packageGame,
      publishShown,
      publishConfig,
      packagedConfigs,
      version,
      releaseNotes,
      publishing,
      cancellingPublish,
      publishProgress,
      publishResult,
      openPublish,
      publishBuild,
      cancelPublish,
    ],
  );
}

export type UnrealTools = ReturnType<typeof useUnrealTools>;
