import { describe, expect, it } from "vitest";
import type { PluginStatus, PublishBuildProgress, UnrealProjectInfo } from "../../../commands/records";
import { BuildOutput } from "./buildOutput";
import {
  enginePathQuestion,
  exitBanner,
  lineTone,
  platformOf,
  pluginGroup,
  pluginLabel,
  publishBytes,
  publishCounter,
  publishFailureText,
  publishFraction,
  publishPhase,
  publishedText,
  stopResult,
} from "./unrealTexts";

const status = (action: string, plugin_version: string | null = "1.4.2"): PluginStatus => ({
  action,
  ue_version: "5.3",
  plugin_version,
  message: "",
});

describe("the plug-in status", () => {
  it.each([
    ["installed", "1.4.2", "ok", "Plugin installed"],
    ["updated", "1.4.2", "ok", "Plugin 1.4.2"],
    ["upgraded_ue", "1.4.2", "ok", "Plugin 1.4.2"],
    ["up_to_date", "1.4.2", "ok", "Plugin 1.4.2"],
    ["up_to_date", null, "ok", "Plugin"],
    ["update_available", "1.4.2", "update", "Update ready"],
    ["upgrade_ue_available", "1.4.2", "update", "Update ready"],
    ["needs_ue_closed", "1.4.2", "attention", "Restart UE"],
    ["needs_engine_path", null, "attention", "Set engine path"],
    ["unavailable", null, "attention", "Plugin n/a"],
    ["something_new", "1.4.2", "neutral", "Plugin"],
  ])("%s (version %s) is %s: %j", (action, version, group, label) => {
    expect(pluginGroup(status(action, version))).toBe(group);
    expect(pluginLabel(status(action, version))).toBe(label);
  });

  it("is neutral without a status", () => {
    expect([pluginGroup(null), pluginLabel(null)]).toEqual(["neutral", "Plugin"]);
  });
});

const project = (engine_association: string): UnrealProjectInfo => ({
  project_name: "Shooter",
  uproject_path: "/ws/Shooter.uproject",
  is_cpp: true,
  engine_association,
  engine_path: "",
});

describe("the engine-path questions", () => {
  it.each([
    [
      "plugin",
      "5.3",
      'The Quarvane Unreal plugin must match the engine version of "Shooter", but that version could not be ' +
        "determined automatically.\n\nLocate your Unreal Engine installation now to install the plugin?",
    ],
    [
      "plugin",
      "  {4F3A9C1E-0000-4000-8000-1234}",
      'The Quarvane Unreal plugin must match the engine version of "Shooter", but that version could not be ' +
        "determined automatically (the project uses a source-built engine).\n\n" +
        "Locate your Unreal Engine installation now to install the plugin?",
    ],
    [
      "compile",
      "5.3",
      '"Shooter" is a C++ project and must be compiled before the editor can open it.\n\n' +
        "Unreal Engine 5.3 could not be located automatically.\n\n" +
        "Locate your Unreal Engine installation now to build it?",
    ],
    [
      "compile",
      "",
      '"Shooter" is a C++ project and must be compiled before the editor can open it.\n\n' +
        "Locate your Unreal Engine installation now to build it?",
    ],
  ] as const)("for %s with association %j", (reason, association, text) => {
    expect(enginePathQuestion(project(association), reason)).toBe(text);
  });
});

describe("build output lines", () => {
  it.each([
    ["LogCook: Warning: missing thumbnail", "warning"],
    ["WARNING something", "warning"],
    ["a warnings list", "normal"],
    ["Module.cpp(12): error: C2065", "error"],
    ["error C2065: undeclared", "error"],
    ["Build FAILED", "error"],
    ["Fatal error in cook", "error"],
    ["0 Errors, 0 Warnings", "normal"],
    ["my_error_handler compiled", "normal"],
    ["Compilation OK", "success"],
    ["compilation ok, linking", "success"],
    ["Build succeeded in 4 s", "success"],
    ["error while the build succeeded", "error"],
    ["[3/10] Compile Module.cpp", "normal"],
  ])("%j is %s", (line, tone) => {
    expect(lineTone(line)).toBe(tone);
  });

  it("reach readers once per frame, the last batch included", async () => {
    const output = new BuildOutput();
    let told = 0;
    output.subscribe(() => told++);
    output.reset(["first"]);
    for (let i = 0; i < 1000; i++) output.append(`line ${i}`);
    expect(told).toBe(0);
    await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
    expect(told).toBe(1);
    expect(output.lines.length).toBe(1001);
    output.append("late");
    await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
    expect([told, output.lines.at(-1)]).toEqual([2, "late"]);
  });
});

describe("the build banner and the stop", () => {
  it.each([
    ["0", false, "success", "Build succeeded"],
    ["3", true, "error", "Build failed (exit code 3)"],
    ["-1", true, "error", "Build failed (exit code -1)"],
  ])("exit %s", (data, failed, type, text) => {
    expect(exitBanner(data)).toEqual({ failed, banner: { type, text } });
  });

  it.each([
    [0, "--- Nothing to stop, build already finished ---", true],
    [1, null, false],
    [3, "--- Stopping all 3 running builds (packaging and compiles included) ---", false],
  ])("cancel_build answering %i", (n, line, done) => {
    expect(stopResult(n)).toEqual({ line, done });
  });
});

describe("packaging and publishing", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "Win64"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "Mac"],
    // "Mac" is looked for before "Linux".
    ["Mozilla/5.0 (X11; Linux x86_64; Mac-like) AppleWebKit/537.36", "Mac"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36", "Linux"],
    ["", "Win64"],
  ])("%j packages for %s", (agent, platform) => {
    expect(platformOf(agent)).toBe(platform);
  });

  it("describes a published build", () => {
    const result = { build_id: 4, version: "0.1.0", platform: "Win64", file_count: 12, total_size: 1536 };
    expect(publishedText(result, "Shipping")).toBe("Published 0.1.0 (Win64/Shipping) - 12 files, 1.5 KB");
  });

  it.each([
    ["Server error: Publish cancelled by user", true, "Publish cancelled"],
    // A failure that only mentions a cancel is a failure, asked or not.
    ["Network error: upload cancelled by peer", true, "Publish failed: Network error: upload cancelled by peer"],
    ["Server error: Publish cancelled by user", false, "Publish failed: Server error: Publish cancelled by user"],
    ["Version is required", false, "Publish failed: Version is required"],
  ])("%j (user cancelled: %s)", (text, cancelled, shown) => {
    expect(publishFailureText(text, cancelled)).toBe(shown);
  });

  const progress = (extra: Partial<PublishBuildProgress>): PublishBuildProgress => ({
    phase: "uploading",
    current_file: "Windows/Game.pak",
    current_file_index: 1,
    total_files: 4,
    bytes_processed: 512,
    total_bytes: 2048,
    ...extra,
  });
  it.each([
    ["before the first payload", null, "Scanning", null, 0.05, null],
    ["while uploading", progress({}), "Uploading", "2 / 4", 0.25, "512 B / 2 KB 25%"],
    [
      "by files without totals of bytes",
      progress({ total_bytes: 0, bytes_processed: 0 }),
      "Uploading",
      "2 / 4",
      0.25,
      null,
    ],
    ["without any totals", progress({ total_bytes: 0, total_files: 0, phase: "hashing" }), "Hashing", null, 0.05, null],
    [
      "when publishing",
      progress({ phase: "publishing", current_file_index: 4 }),
      "Publishing",
      null,
      0.25,
      "512 B / 2 KB 25%",
    ],
  ])("the progress %s", (_name, p, phase, counter, fraction, bytes) => {
    expect([publishPhase(p), publishCounter(p), publishFraction(p), publishBytes(p)]).toEqual([
      phase,
      counter,
      fraction,
      bytes,
    ]);
  });
});
