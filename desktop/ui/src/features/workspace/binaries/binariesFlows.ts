// The editor-binaries flows of the workspace screen: the automatic build
// after a clone or a code sync, the retry of a waiting install, and the
// manual compile-and-publish. They run against ports, so the screen wires
// them to its build state and tests to plain records.
import type { Outcome } from "../workspaceTab";
import {
  autoBuildEnd,
  autoBuildFirstLine,
  autoInstallStep,
  buildErrorLine,
  cancelledSkipLine,
  engineDeclinedText,
  generatedLine,
  generationFailedLine,
  publishCompiledLine,
  publishCompileFailedText,
  publishCompileLine,
  publishFailedLine,
  publishStoppedText,
  retryStep,
  retryWhileBuildingText,
  type AutoBuildReason,
  type InstallAnswer,
} from "./binariesTexts";

// The fields of the detected project the flows read.
export interface ProjectFacts {
  is_cpp: boolean;
  engine_path?: string | null;
}

// The engine tool commands, each sent for the workspace it names (null: the
// active tab).
export interface EngineTools<P extends ProjectFacts> {
  detect(workspace: string | null): Promise<P | null>;
  tryInstall(workspace: string | null): Promise<InstallAnswer>;
  needsCompile(workspace: string | null): Promise<boolean>;
  generate(workspace: string | null): Promise<number>;
  compile(workspace: string | null): Promise<number>;
  publishManual(workspace: string | null): Promise<string>;
}

// The one build state that every engine tool run of the screen shares.
export interface BuildPort {
  building(): boolean;
  cancelled(): boolean;
  // Building on, the lines replaced by `firstLine`, not failed, no banner,
  // the output panel shown.
  start(firstLine: string): void;
  append(line: string): void;
  stop(): void;
  result(failed: boolean, banner: Outcome): void;
  failBuild(error: unknown): void;
}

export interface BinariesState {
  autoBuildRunning: boolean;
  installing: boolean;
  applying: boolean;
  publishing: boolean;
  readyWorkspace: string | null;
}

// The flows' state, read and written synchronously (a flow decides on what
// it set a moment ago) and watched by the screen.
export class BinariesStore {
  private value: BinariesState = {
    autoBuildRunning: false,
    installing: false,
    applying: false,
    publishing: false,
    readyWorkspace: null,
  };
  private watchers = new Set<() => void>();

  get = (): BinariesState => this.value;

  set(change: Partial<BinariesState>): void {
    this.value = { ...this.value, ...change };
    for (const w of this.watchers) w();
  }

  watch = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };
}

export interface BinariesPorts<P extends ProjectFacts> {
  tools: EngineTools<P>;
  build: BuildPort;
  store: BinariesStore;
  activeTab(): string | null;
  setProject(info: P | null): void;
  // The engine-path question of the toolbar: the new project info, or why
  // there is none.
  promptEnginePath(info: P, reason: "compile"): Promise<P | "declined" | "failed">;
  chooseEnginePath(): void;
  notice(notice: Outcome): void;
  errorText(error: unknown): string;
  publishingBuild(): boolean;
}

export async function runAutoBuild<P extends ProjectFacts>(
  ports: BinariesPorts<P>,
  reason: AutoBuildReason,
  workspace: string | null,
): Promise<void> {
  const { tools, build, store } = ports;
  if (store.get().autoBuildRunning || build.building()) return;
  const target = workspace ?? ports.activeTab();
  let info: P | null;
  try {
    info = await tools.detect(target);
  } catch {
    return;
  }
  ports.setProject(info);
  if (!info || !info.is_cpp) return;

  store.set({ installing: true });
  let answer: InstallAnswer | null = null;
  try {
    answer = await tools.tryInstall(target);
  } catch {
    answer = null;
  }
  const step = autoInstallStep(answer);
  if (step.ready === "clear") store.set({ readyWorkspace: null });
  if (step.ready === "set" && target !== null) store.set({ readyWorkspace: target });
  if (step.line !== null) build.append(step.line);
  if (step.banner !== null) build.result(false, step.banner);
  store.set({ installing: false });
  if (step.next !== "build") return;

  if (reason === "download") {
    const needed = await tools.needsCompile(target).catch(() => false);
    if (!needed) return;
  }

  if (!info.engine_path) {
    const asked = await ports.promptEnginePath(info, "compile");
    if (asked === "declined") {
      ports.notice({ type: "error", text: engineDeclinedText });
      return;
    }
    if (asked === "failed" || !asked.engine_path) return;
    info = asked;
  }

  // Checked again: the question may have stood open while another run began.
  if (store.get().autoBuildRunning || build.building()) return;
  store.set({ autoBuildRunning: true });
  build.start(autoBuildFirstLine(reason));
  let code = 0;
  let error: string | null = null;
  try {
    code = await tools.generate(target);
    if (build.cancelled()) build.append(cancelledSkipLine);
    else if (code === 0) {
      build.append(generatedLine);
      code = await tools.compile(target);
    } else build.append(generationFailedLine);
  } catch (e) {
    error = ports.errorText(e);
    build.append(buildErrorLine(error));
  }
  store.set({ autoBuildRunning: false });
  build.stop();
  const end = autoBuildEnd({ cancelled: build.cancelled(), error, code });
  build.result(end.failed, end.banner);
}

export async function retryBinariesInstall<P extends ProjectFacts>(ports: BinariesPorts<P>): Promise<void> {
  const { store } = ports;
  if (store.get().applying) return;
  if (ports.build.building()) {
    ports.notice({ type: "error", text: retryWhileBuildingText });
    return;
  }
  store.set({ applying: true, installing: true });
  try {
    const step = retryStep(await ports.tools.tryInstall(null));
    if (step.clearReady) store.set({ readyWorkspace: null });
    if (step.notice) ports.notice(step.notice);
  } catch (e) {
    ports.notice({ type: "error", text: ports.errorText(e) });
  } finally {
    store.set({ applying: false, installing: false });
  }
}

export async function compileAndPublishBinaries<P extends ProjectFacts>(
  ports: BinariesPorts<P>,
  info: P | null,
): Promise<void> {
  const { store, build } = ports;
  const s = store.get();
  if (build.building() || s.installing || s.publishing || ports.publishingBuild()) return;
  if (!info?.engine_path) {
    ports.chooseEnginePath();
    return;
  }
  store.set({ publishing: true });
  build.start(publishCompileLine);
  try {
    let code: number;
    try {
      code = await ports.tools.compile(null);
    } catch (e) {
      build.failBuild(e);
      return;
    }
    if (build.cancelled()) {
      build.stop();
      ports.notice({ type: "error", text: publishStoppedText });
      return;
    }
    if (code !== 0) {
      build.stop();
      ports.notice({ type: "error", text: publishCompileFailedText });
      return;
    }
    build.append(publishCompiledLine);
    try {
      const text = await ports.tools.publishManual(null);
      ports.notice({ type: "success", text });
    } catch (e) {
      const text = ports.errorText(e);
      build.append(publishFailedLine(text));
      ports.notice({ type: "error", text });
    }
  } finally {
    store.set({ publishing: false });
  }
}
