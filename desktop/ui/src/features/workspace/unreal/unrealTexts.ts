// The Unreal toolbar's texts and rules that need no screen: the plug-in
// status, the engine-path questions, build output colours and banners, the
// stop lines, the packaging platform and the publish progress and result.
import type {
  PluginStatus,
  PublishBuildProgress,
  PublishBuildResult,
  UnrealProjectInfo,
} from "../../../commands/records";
import { formatSize } from "../../../lib/format";

export type PluginGroup = "ok" | "update" | "attention" | "neutral";

const pluginGroups: Record<string, PluginGroup> = {
  installed: "ok",
  updated: "ok",
  upgraded_ue: "ok",
  up_to_date: "ok",
  update_available: "update",
  upgrade_ue_available: "update",
  needs_ue_closed: "attention",
  needs_engine_path: "attention",
  unavailable: "attention",
};

export function pluginGroup(status: PluginStatus | null): PluginGroup {
  return (status && pluginGroups[status.action]) || "neutral";
}

export function pluginLabel(status: PluginStatus | null): string {
  switch (status?.action) {
    case "installed":
      return "Plugin installed";
    case "updated":
    case "upgraded_ue":
    case "up_to_date":
      return `Plugin ${status.plugin_version ?? ""}`.trim();
    case "update_available":
    case "upgrade_ue_available":
      return "Update ready";
    case "needs_ue_closed":
      return "Restart UE";
    case "needs_engine_path":
      return "Set engine path";
    case "unavailable":
      return "Plugin n/a";
    default:
      return "Plugin";
  }
}

export const pluginCheckingLabel = "Plugin…";
export const pluginDefaultTooltip = "Check / install the Quarvane plugin for this project";

export const pluginTooltip = (status: PluginStatus | null) => status?.message || pluginDefaultTooltip;

// The status shown when the check itself failed.
export const pluginFailure = (project: UnrealProjectInfo, text: string): PluginStatus => ({
  action: "unavailable",
  ue_version: project.engine_association || "",
  plugin_version: null,
  message: text,
});

export type EnginePathReason = "compile" | "plugin";

export function enginePathQuestion(project: UnrealProjectInfo, reason: EnginePathReason): string {
  const name = `"${project.project_name}"`;
  if (reason === "plugin") {
    const sourceBuilt = (project.engine_association ?? "").trim().startsWith("{");
    return (
      `The Quarvane Unreal plugin must match the engine version of ${name}, ` +
      "but that version could not be determined automatically" +
      (sourceBuilt ? " (the project uses a source-built engine)." : ".") +
      "\n\nLocate your Unreal Engine installation now to install the plugin?"
    );
  }
  let text = `${name} is a C++ project and must be compiled before the editor can open it.`;
  if (project.engine_association)
    text += `\n\nUnreal Engine ${project.engine_association} could not be located automatically.`;
  return `${text}\n\nLocate your Unreal Engine installation now to build it?`;
}

export const enginePathTitle = (reason: EnginePathReason) =>
  reason === "plugin" ? "Install Quarvane plugin" : "Compile Unreal project";
export const engineFolderTitle = "Select Unreal Engine installation folder";

export type LineTone = "error" | "warning" | "success" | "normal";

// Whole words: letters, digits and underscore are word characters, as in \b.
const errorWord = /\b(error|failed|fatal)\b/;
const warningWord = /\bwarning\b/;

export function lineTone(line: string): LineTone {
  const lower = line.toLowerCase();
  if (errorWord.test(lower)) return "error";
  if (warningWord.test(lower)) return "warning";
  if (lower.includes("succeeded") || lower.includes("compilation ok")) return "success";
  return "normal";
}

export interface Banner {
  type: "success" | "error";
  text: string;
}

export const cancelledLine = "\n--- Build cancelled ---";
export const exitLine = (data: string) => `\n--- Process exited with code ${data} ---`;
export const cancelledBanner: Banner = { type: "success", text: "Build cancelled" };

// The banner of a run that ended with the exit code `data` (decimal text).
export function exitBanner(data: string): { failed: boolean; banner: Banner } {
  const failed = Number.parseInt(data, 10) !== 0;
  return failed
    ? { failed, banner: { type: "error", text: `Build failed (exit code ${data})` } }
    : { failed, banner: { type: "success", text: "Build succeeded" } };
}

export const failBuildLine = (text: string) => `\nError: ${text}`;

export const stopRequestedLine = "\n--- Stop requested ---";

// What a `cancel_build` answer adds to the output, and whether the stop is
// over (nothing more will come for it).
export function stopResult(stopped: number): { line: string | null; done: boolean } {
  if (stopped === 0) return { line: "--- Nothing to stop, build already finished ---", done: true };
  if (stopped > 1)
    return { line: `--- Stopping all ${stopped} running builds (packaging and compiles included) ---`, done: false };
  return { line: null, done: false };
}
export const stopFailedLine = (text: string) => `\nCould not stop build: ${text}`;

export const packageConfigs = ["DebugGame", "Development", "Shipping"] as const;
export const packagePlatforms = ["Win64", "Mac", "Linux", "LinuxArm64", "Android", "IOS"] as const;

// The packaging platform the dialog starts with: the machine's own.
export function platformOf(userAgent: string): string {
  if (userAgent.includes("Mac")) return "Mac";
  if (userAgent.includes("Linux")) return "Linux";
  return "Win64";
}

export const isLinuxAgent = (userAgent: string) => userAgent.includes("Linux");

export function publishedText(result: PublishBuildResult, config: string): string {
  return (
    `Published ${result.version} (${result.platform}/${config}) - ` +
    `${result.file_count} files, ${formatSize(result.total_size)}`
  );
}

export const nativePublishCancel = "Publish cancelled by user";

// "Publish cancelled" only for the cancel the user asked for: any other
// failure keeps its own text, even one that mentions a cancel.
export function publishFailureText(text: string, userCancelled: boolean): string {
  return userCancelled && text.includes(nativePublishCancel) ? "Publish cancelled" : `Publish failed: ${text}`;
}

export function publishPhase(progress: PublishBuildProgress | null): string {
  const phase = progress?.phase || "scanning";
  return phase.charAt(0).toUpperCase() + phase.slice(1);
}

export function publishCounter(progress: PublishBuildProgress | null): string | null {
  if (!progress || progress.total_files <= 0 || progress.phase === "publishing") return null;
  return `${progress.current_file_index + 1} / ${progress.total_files}`;
}

// The bar's fill, 0 to 1.
export function publishFraction(progress: PublishBuildProgress | null): number {
  if (progress && progress.total_bytes > 0) return Math.min(1, progress.bytes_processed / progress.total_bytes);
  if (progress && progress.total_files > 0) return Math.min(1, progress.current_file_index / progress.total_files);
  return 0.05;
}

export function publishBytes(progress: PublishBuildProgress | null): string | null {
  if (!progress || progress.total_bytes <= 0) return null;
  const percent = Math.round((progress.bytes_processed / progress.total_bytes) * 100);
  return `${formatSize(progress.bytes_processed)} / ${formatSize(progress.total_bytes)} ${percent}%`;
}
