// C++ code of an Unreal project is compiled before it is checked in: a
// submit that breaks the build never reaches the team. This decides what a
// check-in compiles and runs that compile against the screen's build state.
import { hasCodeFiles, isCodeFile, isPendingFile } from "../../lib/workspace";
import type { BuildPort, ProjectFacts } from "./binaries/binariesFlows";
import type { Outcome, WorkspaceTab } from "./workspaceTab";

export interface CheckinPlan {
  uploadPaths: string[];
  deletePaths: string[];
  codeInUpload: boolean;
  // Code stays behind or is deleted: the commit's binaries would not match
  // the code teammates get, so none are published for it.
  partialCode: boolean;
}

export function planCheckin(
  tab: Pick<WorkspaceTab, "files" | "deletedPaths" | "dismissedPaths">,
  paths: readonly string[],
): CheckinPlan {
  const deletePaths = paths.filter((p) => tab.deletedPaths.has(p));
  const uploadPaths = paths.filter((p) => !tab.deletedPaths.has(p));
  const given = new Set(paths);
  const codeLeftBehind = tab.files.some((f) => !given.has(f.path) && isCodeFile(f.path) && isPendingFile(f, tab));
  return {
    uploadPaths,
    deletePaths,
    codeInUpload: hasCodeFiles(uploadPaths),
    partialCode: hasCodeFiles(deletePaths) || codeLeftBehind,
  };
}

// "engine": a C++ submit with no engine to build it; "compile": build first.
export function compileNeed(project: ProjectFacts | null, plan: CheckinPlan): "engine" | "compile" | "none" {
  if (!project?.is_cpp || !plan.codeInUpload) return "none";
  return project.engine_path ? "compile" : "engine";
}

export const enginePathRequiredText = "Unreal Engine path required: code submits must build first.";
export const enginePathSetText = "Engine path set. Submit again to compile and check in.";
export const compileBeforeCheckinLine = "--- Compiling before checkin... ---";
export const buildStoppedText = "Build stopped - checkin cancelled.";
export const compileFailedText = "Compilation failed - checkin blocked. Fix errors and try again.";
export const compiledLine = "\n--- Compilation OK, proceeding with checkin... ---";
export const partialCodeLine = "--- Partial code checkin: binaries not published ---";
export const compileErrorText = (text: string) => `Compilation error: ${text} - checkin blocked.`;
export const tabChangedText = "Workspace tab changed - checkin cancelled.";

export interface CompilePorts {
  build: BuildPort;
  compile(): Promise<number>;
  errorText(error: unknown): string;
  // Whether the check-in's tab is still the one shown: the native check-in
  // acts on the open repository, which a tab switch changes.
  stillActive(): boolean;
}

// Either the check-in goes on (with whether binaries may be published for
// it) or it stops with the tab's result banner.
export type CompileOutcome = { go: true; compiled: boolean } | { go: false; result: Outcome };

export async function compileBeforeCheckin(ports: CompilePorts, plan: CheckinPlan): Promise<CompileOutcome> {
  const { build } = ports;
  build.start(compileBeforeCheckinLine);
  let code: number;
  try {
    code = await ports.compile();
  } catch (e) {
    build.stop();
    return { go: false, result: { type: "error", text: compileErrorText(ports.errorText(e)) } };
  }
  if (build.cancelled()) {
    build.stop();
    return { go: false, result: { type: "error", text: buildStoppedText } };
  }
  if (code !== 0) {
    build.stop();
    return { go: false, result: { type: "error", text: compileFailedText } };
  }
  build.append(compiledLine);
  if (!ports.stillActive()) return { go: false, result: { type: "error", text: tabChangedText } };
  if (plan.partialCode) {
    build.append(partialCodeLine);
    return { go: true, compiled: false };
  }
  return { go: true, compiled: true };
}
