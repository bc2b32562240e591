import { describe, expect, it } from "vitest";
import type { Outcome } from "../workspaceTab";
import {
  BinariesStore,
  compileAndPublishBinaries,
  retryBinariesInstall,
  runAutoBuild,
  type BinariesPorts,
  type ProjectFacts,
} from "./binariesFlows";
import { phaseLine, shortHash, type AutoBuildReason, type InstallAnswer } from "./binariesTexts";

interface Script {
  project?: ProjectFacts | null | "fail";
  install?: InstallAnswer | "fail";
  needsCompile?: boolean | "fail";
  generate?: number | "fail";
  compile?: number | "fail";
  publish?: string | "fail";
  prompt?: ProjectFacts | "declined" | "failed";
  building?: boolean;
  cancelAt?: "generate_project_files" | "compile_project";
}

// A recording stand-in for the screen: the commands sent, the build state's
// lines and banner, and the notices.
function bench(script: Script, store = new BinariesStore()) {
  const sent: string[] = [];
  const notices: Outcome[] = [];
  const state = {
    building: script.building ?? false,
    cancelled: false,
    lines: ["(earlier run)"],
    failed: null as boolean | null,
    banner: null as Outcome | null,
  };
  let project: ProjectFacts | null = null;
  const answer = <T>(name: string, value: T | "fail" | undefined, fallback: T) => {
    sent.push(name);
    if (script.cancelAt === name) state.cancelled = true;
    if (value === "fail") return Promise.reject({ code: "CONFIG_ERROR", error: `${name} refused` });
    return Promise.resolve(value === undefined ? fallback : value);
  };
  const ports: BinariesPorts<ProjectFacts> = {
    tools: {
      detect: () => answer("detect_unreal_project", script.project, { is_cpp: true, engine_path: "/ue" }),
      tryInstall: () =>
        answer("try_install_editor_binaries", script.install, {
          status: "not_available",
          commit_hash: null,
          message: "",
        }),
      needsCompile: () => answer("unreal_needs_compile", script.needsCompile, true),
      generate: () => answer("generate_project_files", script.generate, 0),
      compile: () => answer("compile_project", script.compile, 0),
      publishManual: () => answer("publish_editor_binaries_manual", script.publish, "Published"),
    },
    build: {
      building: () => state.building,
      cancelled: () => state.cancelled,
      start: (first) => {
        Object.assign(state, { building: true, cancelled: false, lines: [first], failed: false, banner: null });
      },
      append: (line) => void state.lines.push(line),
      stop: () => void (state.building = false),
      result: (failed, banner) => Object.assign(state, { failed, banner }),
      failBuild: (e) =>
        Object.assign(state, { building: false, failed: true, banner: { type: "error", text: String(e) } }),
    },
    store,
    activeTab: () => "ws-active",
    setProject: (info) => void (project = info),
    promptEnginePath: (info) => {
      sent.push("promptEnginePath");
      return Promise.resolve(script.prompt ?? { ...info, engine_path: "/picked" });
    },
    chooseEnginePath: () => void sent.push("chooseEnginePath"),
    notice: (n) => void notices.push(n),
    errorText: (e) => (e as { error: string }).error,
    publishingBuild: () => false,
  };
  return { ports, sent, notices, state, store, project: () => project };
}

const status = (s: string, message: string | null = null): InstallAnswer => ({
  status: s,
  commit_hash: "0123456789abcdef",
  message,
});
const builds = ["generate_project_files", "compile_project"];

describe("runAutoBuild", () => {
  // Which commands follow the binaries step, by install status, reason,
  // whether the editor modules are stale, and whether an engine is known.
  const rows: {
    install: InstallAnswer | "fail";
    reason: AutoBuildReason;
    needs: boolean;
    engine: boolean;
    after: string[];
  }[] = [
    { install: status("installed"), reason: "download", needs: true, engine: true, after: [] },
    { install: status("up_to_date"), reason: "codesync", needs: true, engine: true, after: [] },
    { install: status("needs_ue_closed"), reason: "codesync", needs: true, engine: true, after: [] },
    { install: status("stale"), reason: "download", needs: false, engine: true, after: ["unreal_needs_compile"] },
    {
      install: status("stale"),
      reason: "download",
      needs: true,
      engine: true,
      after: ["unreal_needs_compile", ...builds],
    },
    { install: "fail", reason: "download", needs: true, engine: true, after: ["unreal_needs_compile", ...builds] },
    { install: status("not_available"), reason: "codesync", needs: false, engine: true, after: builds },
    { install: "fail", reason: "codesync", needs: false, engine: true, after: builds },
    {
      install: status("engine_mismatch"),
      reason: "codesync",
      needs: true,
      engine: false,
      after: ["promptEnginePath", ...builds],
    },
    {
      install: status("stale"),
      reason: "download",
      needs: true,
      engine: false,
      after: ["unreal_needs_compile", "promptEnginePath", ...builds],
    },
    { install: status("installed"), reason: "codesync", needs: true, engine: false, after: [] },
  ];
  it.each(rows)(
    "$install.status $reason needs=$needs engine=$engine",
    async ({ install, reason, needs, engine, after }) => {
      const b = bench({ install, needsCompile: needs, project: { is_cpp: true, engine_path: engine ? "/ue" : "" } });
      await runAutoBuild(b.ports, reason, "ws-1");
      expect(b.sent).toEqual(["detect_unreal_project", "try_install_editor_binaries", ...after]);
      expect(b.store.get()).toMatchObject({ autoBuildRunning: false, installing: false });
      expect(b.state.building).toBe(false);
    },
  );

  it("runs nothing for a content-only project, a failed detection, or while a build runs", async () => {
    for (const script of [{ project: { is_cpp: false } }, { project: null }, { project: "fail" as const }]) {
      const b = bench(script);
      await runAutoBuild(b.ports, "download", "ws-1");
      expect(b.sent).toEqual(["detect_unreal_project"]);
    }
    const busy = bench({ building: true });
    await runAutoBuild(busy.ports, "codesync", null);
    expect(busy.sent).toEqual([]);
  });

  it("shows installed binaries as an output line and a green banner, with the short hash", async () => {
    const b = bench({ install: status("installed") });
    b.store.set({ readyWorkspace: "ws-old" });
    await runAutoBuild(b.ports, "download", "ws-1");
    expect(b.state.lines).toEqual(["(earlier run)", "--- Precompiled editor binaries 01234567 - compile skipped ---"]);
    expect(b.state.banner).toEqual({
      type: "success",
      text: "Precompiled editor binaries 01234567 installed - compile skipped",
    });
    expect(b.store.get().readyWorkspace).toBeNull();
  });

  it("keeps the binaries for the editor to close, remembering their workspace", async () => {
    const b = bench({ install: status("needs_ue_closed") });
    await runAutoBuild(b.ports, "codesync", "ws-2");
    expect(b.store.get().readyWorkspace).toBe("ws-2");
    expect(b.state.lines.at(-1)).toBe("--- Editor binaries ready - close Unreal Editor to apply (compile skipped) ---");
    expect(b.state.banner).toBeNull();
  });

  const ends: { script: Script; lines: string[]; failed: boolean; banner: Outcome }[] = [
    {
      script: { install: status("stale", "built for abc") },
      lines: [
        "--- Code files synced, regenerating project files... ---",
        "\n--- Project files generated, compiling... ---",
      ],
      failed: false,
      banner: { type: "success", text: "Build succeeded" },
    },
    {
      script: { install: status("not_available"), compile: 5 },
      lines: [
        "--- Code files synced, regenerating project files... ---",
        "\n--- Project files generated, compiling... ---",
      ],
      failed: true,
      banner: { type: "error", text: "Build failed (exit code 5)" },
    },
    {
      script: { install: "fail", generate: 2 },
      lines: [
        "--- Code files synced, regenerating project files... ---",
        "\n--- Project file generation failed; skipping compile. ---",
      ],
      failed: true,
      banner: { type: "error", text: "Build failed (exit code 2)" },
    },
    {
      script: { install: "fail", cancelAt: "generate_project_files" },
      lines: ["--- Code files synced, regenerating project files... ---", "\n--- Cancelled; skipping compile. ---"],
      failed: false,
      banner: { type: "success", text: "Build cancelled" },
    },
    {
      script: { install: "fail", compile: "fail" },
      lines: [
        "--- Code files synced, regenerating project files... ---",
        "\n--- Project files generated, compiling... ---",
        "\nBuild error: compile_project refused",
      ],
      failed: true,
      banner: { type: "error", text: "compile_project refused" },
    },
  ];
  it.each(ends)("ends a codesync build with $banner.text", async ({ script, lines, failed, banner }) => {
    const b = bench(script);
    await runAutoBuild(b.ports, "codesync", null);
    expect(b.state.lines).toEqual(lines);
    expect(b.state.failed).toBe(failed);
    expect(b.state.banner).toEqual(banner);
  });

  it("tells why precompiled binaries were not used", async () => {
    const rows: [InstallAnswer, string][] = [
      [status("stale", "built for abc"), "--- Precompiled binaries not used (stale: built for abc) ---"],
      [status("local_code_changes"), "--- Precompiled binaries not used (local_code_changes) ---"],
    ];
    for (const [install, line] of rows) {
      const b = bench({ install, needsCompile: false });
      await runAutoBuild(b.ports, "download", "ws-1");
      expect(b.state.lines).toEqual(["(earlier run)", line]);
    }
  });

  it("starts a clone's build with its own line and skips it when the engine question is declined", async () => {
    const b = bench({ install: status("stale") });
    await runAutoBuild(b.ports, "download", "ws-1");
    expect(b.state.lines[0]).toBe("--- First launch: generating project files for the cloned C++ project... ---");

    const declined = bench({ project: { is_cpp: true }, prompt: "declined" });
    await runAutoBuild(declined.ports, "download", "ws-1");
    expect(declined.notices).toEqual([
      { type: "error", text: "Unreal Engine not set: skipped the build. Set it later, then click Compile." },
    ]);
    expect(declined.sent).not.toContain("generate_project_files");

    for (const prompt of ["failed" as const, { is_cpp: true, engine_path: "" }]) {
      const stopped = bench({ project: { is_cpp: true }, prompt });
      await runAutoBuild(stopped.ports, "codesync", null);
      expect(stopped.sent.at(-1)).toBe("promptEnginePath");
      expect(stopped.notices).toEqual([]);
    }
  });
  it("starts nothing when another build began while the engine question was open", async () => {
    const b = bench({ project: { is_cpp: true, engine_path: "" } });
    const ask = b.ports.promptEnginePath;
    b.ports.promptEnginePath = (info, reason) => {
      b.state.building = true;
      return ask(info, reason);
    };
    await runAutoBuild(b.ports, "codesync", null);
    expect(b.sent.at(-1)).toBe("promptEnginePath");
    expect(b.state.lines).toEqual(["(earlier run)", "--- Precompiled binaries not used (not_available) ---"]);
  });
});

describe("retryBinariesInstall", () => {
  const rows: { install: InstallAnswer | "fail"; notice: Outcome | null; ready: string | null }[] = [
    {
      install: status("installed"),
      notice: { type: "success", text: "Editor binaries 01234567 installed." },
      ready: null,
    },
    {
      install: status("up_to_date"),
      notice: { type: "success", text: "Editor binaries already up to date." },
      ready: null,
    },
    { install: status("needs_ue_closed"), notice: null, ready: "ws-1" },
    { install: status("stale"), notice: { type: "error", text: "Editor binaries not applied (stale)" }, ready: null },
    {
      install: status("error", "disk full"),
      notice: { type: "error", text: "Editor binaries not applied (error: disk full)" },
      ready: null,
    },
    { install: "fail", notice: { type: "error", text: "try_install_editor_binaries refused" }, ready: "ws-1" },
  ];
  it.each(rows)("$install.status", async ({ install, notice, ready }) => {
    const b = bench({ install });
    b.store.set({ readyWorkspace: "ws-1" });
    await retryBinariesInstall(b.ports);
    expect(b.notices).toEqual(notice ? [notice] : []);
    expect(b.store.get()).toMatchObject({ readyWorkspace: ready, applying: false, installing: false });
  });

  it("asks to wait while a build runs", async () => {
    const b = bench({ building: true });
    await retryBinariesInstall(b.ports);
    expect(b.sent).toEqual([]);
    expect(b.notices[0].text).toBe("A build is running: wait for it to finish, then retry the binaries install.");
  });
});

describe("compileAndPublishBinaries", () => {
  const cpp = { is_cpp: true, engine_path: "/ue" };
  const rows: { script: Script; sent: string[]; notice: Outcome | null; last: string }[] = [
    {
      script: {},
      sent: ["compile_project", "publish_editor_binaries_manual"],
      notice: { type: "success", text: "Published" },
      last: "\n--- Compilation OK, publishing editor binaries... ---",
    },
    {
      script: { compile: 1 },
      sent: ["compile_project"],
      notice: { type: "error", text: "Compilation failed - editor binaries not published. Fix errors and try again." },
      last: "--- Compiling before publishing editor binaries... ---",
    },
    {
      script: { cancelAt: "compile_project" },
      sent: ["compile_project"],
      notice: { type: "error", text: "Build stopped - editor binaries not published." },
      last: "--- Compiling before publishing editor binaries... ---",
    },
    {
      script: { publish: "fail" },
      sent: ["compile_project", "publish_editor_binaries_manual"],
      notice: { type: "error", text: "publish_editor_binaries_manual refused" },
      last: "\nEditor binaries publish failed: publish_editor_binaries_manual refused",
    },
  ];
  it.each(rows)("$notice.text", async ({ script, sent, notice, last }) => {
    const b = bench(script);
    await compileAndPublishBinaries(b.ports, cpp);
    expect(b.sent).toEqual(sent);
    expect(b.notices).toEqual(notice ? [notice] : []);
    expect(b.state.lines.at(-1)).toBe(last);
    expect(b.store.get().publishing).toBe(false);
  });

  it("asks for the engine first, and does nothing while installing", async () => {
    const b = bench({});
    await compileAndPublishBinaries(b.ports, { is_cpp: true, engine_path: "" });
    expect(b.sent).toEqual(["chooseEnginePath"]);
    const busy = bench({});
    busy.store.set({ installing: true });
    await compileAndPublishBinaries(busy.ports, cpp);
    expect(busy.sent).toEqual([]);
  });
});

describe("binaries texts", () => {
  it.each([
    ["0123456789abcdef", "01234567"],
    ["abc", "abc"],
    [null, ""],
  ])("short hash of %s", (hash, short) => expect(shortHash(hash)).toBe(short));

  it("adds a phase line only when the phase changes, kept across runs", () => {
    let last = "";
    const lines: string[] = [];
    const payloads = [
      { phase: "scanning", total: 0 },
      { phase: "scanning", total: 0 },
      { phase: "uploading", total: 12 },
      { phase: "uploading", total: 12 },
      { phase: "publishing", total: 12 },
      // A second upload, starting where the first one ended.
      { phase: "publishing", total: 3 },
    ];
    for (const p of payloads) {
      const line = phaseLine("upload", p, last);
      last = p.phase;
      if (line) lines.push(line);
    }
    expect(lines).toEqual([
      "--- Editor binaries: scanning ---",
      "--- Editor binaries: uploading (12 files) ---",
      "--- Editor binaries: publishing (12 files) ---",
    ]);
    expect(phaseLine("install", { phase: "installing", total: 4 }, "downloading")).toBe(
      "--- Editor binaries install: installing (4 files) ---",
    );
  });
});
