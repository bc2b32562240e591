// What the editor-binaries flows say: the install results as output lines,
// banners and notices, and the progress lines of uploads and installs.
import type { BinariesInstallResult } from "../../../commands/records";
import type { Outcome } from "../workspaceTab";

export type InstallAnswer = BinariesInstallResult;

export const shortHash = (hash: string | null | undefined): string => (hash ?? "").slice(0, 8);

const withMessage = (status: string, message: string | null) => (message ? `${status}: ${message}` : status);

export type AutoBuildReason = "download" | "codesync";

// What an automatic build does after asking for precompiled binaries:
// "skip" and "wait" build nothing; "build" goes on to compile. `ready` tells
// what becomes of the binaries-ready workspace: set to the target, cleared,
// or left as it was.
export interface InstallStep {
  next: "skip" | "wait" | "build";
  line: string | null;
  banner: Outcome | null;
  ready: "set" | "clear" | "keep";
}

export function autoInstallStep(answer: InstallAnswer | null): InstallStep {
  if (answer === null) return { next: "build", line: null, banner: null, ready: "keep" };
  const hash = shortHash(answer.commit_hash);
  switch (answer.status) {
    case "installed":
      return {
        next: "skip",
        line: `--- Precompiled editor binaries ${hash} - compile skipped ---`,
        banner: { type: "success", text: `Precompiled editor binaries ${hash} installed - compile skipped` },
        ready: "clear",
      };
    case "up_to_date":
      return {
        next: "skip",
        line: `--- Precompiled editor binaries ${hash} up to date - compile skipped ---`,
        banner: null,
        ready: "clear",
      };
    case "needs_ue_closed":
      return {
        next: "wait",
        line: "--- Editor binaries ready - close Unreal Editor to apply (compile skipped) ---",
        banner: null,
        ready: "set",
      };
    default:
      return {
        next: "build",
        line: `--- Precompiled binaries not used (${withMessage(answer.status, answer.message)}) ---`,
        banner: null,
        ready: "clear",
      };
  }
}

// The notice of "Retry"; null leaves everything as it is (the editor is
// still open). `clearReady` hides the binaries-ready notice.
export function retryStep(answer: InstallAnswer): { notice: Outcome | null; clearReady: boolean } {
  switch (answer.status) {
    case "installed":
      return {
        notice: { type: "success", text: `Editor binaries ${shortHash(answer.commit_hash)} installed.` },
        clearReady: true,
      };
    case "up_to_date":
      return { notice: { type: "success", text: "Editor binaries already up to date." }, clearReady: true };
    case "needs_ue_closed":
      return { notice: null, clearReady: false };
    default:
      return {
        notice: { type: "error", text: `Editor binaries not applied (${withMessage(answer.status, answer.message)})` },
        clearReady: true,
      };
  }
}

export const autoBuildFirstLine = (reason: AutoBuildReason): string =>
  reason === "download"
    ? "--- First launch: generating project files for the cloned C++ project... ---"
    : "--- Code files synced, regenerating project files... ---";

export const engineDeclinedText = "Unreal Engine not set: skipped the build. Set it later, then click Compile.";
export const cancelledSkipLine = "\n--- Cancelled; skipping compile. ---";
export const generatedLine = "\n--- Project files generated, compiling... ---";
export const generationFailedLine = "\n--- Project file generation failed; skipping compile. ---";
export const buildErrorLine = (text: string) => `\nBuild error: ${text}`;
export const retryWhileBuildingText = "A build is running: wait for it to finish, then retry the binaries install.";
export const binariesReadyText = "Editor binaries ready - close Unreal Editor to apply";

// The banner at the end of an automatic build, and whether it failed.
export function autoBuildEnd(end: { cancelled: boolean; error: string | null; code: number }): {
  failed: boolean;
  banner: Outcome;
} {
  if (end.cancelled) return { failed: false, banner: { type: "success", text: "Build cancelled" } };
  if (end.error !== null) return { failed: true, banner: { type: "error", text: end.error } };
  if (end.code !== 0) return { failed: true, banner: { type: "error", text: `Build failed (exit code ${end.code})` } };
  return { failed: false, banner: { type: "success", text: "Build succeeded" } };
}

export const publishCompileLine = "--- Compiling before publishing editor binaries... ---";
export const publishCompiledLine = "\n--- Compilation OK, publishing editor binaries... ---";
export const publishStoppedText = "Build stopped - editor binaries not published.";
export const publishCompileFailedText = "Compilation failed - editor binaries not published. Fix errors and try again.";
export const publishFailedLine = (text: string) => `\nEditor binaries publish failed: ${text}`;
export const uploadFailedText = "Binaries upload failed: artists will compile locally for this commit";

// Progress of a binaries upload or install: one line per new phase. The
// last phase is remembered across runs, so a second upload starting in the
// same phase adds nothing.
export interface PhasePayload {
  phase: string;
  total: number;
}

export function phaseLine(kind: "upload" | "install", payload: PhasePayload, last: string): string | null {
  if (payload.phase === last) return null;
  const count = payload.total > 0 ? ` (${payload.total} files)` : "";
  const what = kind === "upload" ? "Editor binaries" : "Editor binaries install";
  return `--- ${what}: ${payload.phase}${count} ---`;
}
