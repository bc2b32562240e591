import { describe, expect, it } from "vitest";
import { file } from "../../lib/fileRecord.testing";
import { codeFileSuffixes, isCodeFile } from "../../lib/workspace";
import type { BuildPort } from "./binaries/binariesFlows";
import { compileBeforeCheckin, compileNeed, planCheckin, type CheckinPlan } from "./compileFirst";

describe("code files", () => {
  it("are the nine endings, in this order", () =>
    expect(codeFileSuffixes).toEqual([
      ".cpp",
      ".h",
      ".hpp",
      ".c",
      ".cs",
      ".build.cs",
      ".target.cs",
      ".uproject",
      ".uplugin",
    ]));

  it.each([
    ["Source/Game/Game.CPP", true],
    ["Source/Game/Actor.h", true],
    ["Source/Game/Math.Hpp", true],
    ["ThirdParty/zlib.c", true],
    ["Source/Game.Target.cs", true],
    ["Plugins/Tool/Tool.uplugin", true],
    ["Game.uproject", true],
    ["Content/Hero.uasset", false],
    ["Source/readme.cpp.md", false],
    ["Config/DefaultGame.ini", false],
    ["Scripts/build.sh", false],
  ])("%s: %s", (path, code) => expect(isCodeFile(path)).toBe(code));
});

describe("planCheckin", () => {
  const tab = (files: ReturnType<typeof file>[], deleted: string[] = [], dismissed: string[] = []) => ({
    files,
    deletedPaths: new Set(deleted),
    dismissedPaths: new Set(dismissed),
  });
  const mine = { is_locked: true, locked_by: null, status: "locked", modified: true };
  const rows: { name: string; tab: ReturnType<typeof tab>; paths: string[]; plan: Partial<CheckinPlan> }[] = [
    {
      name: "all pending code checked in",
      tab: tab([file("Source/A.cpp", mine), file("Content/M.umap", mine)]),
      paths: ["Source/A.cpp", "Content/M.umap"],
      plan: { codeInUpload: true, partialCode: false },
    },
    {
      name: "another pending code file left behind",
      tab: tab([file("Source/Game.cpp", mine), file("Source/Other.h", mine)]),
      paths: ["Source/Game.cpp"],
      plan: { codeInUpload: true, partialCode: true },
    },
    {
      name: "a new code file left behind",
      tab: tab([file("Source/Game.cpp", mine), file("Source/New.h", { status: "untracked" })]),
      paths: ["Source/Game.cpp"],
      plan: { partialCode: true },
    },
    {
      name: "a dismissed or unchanged code file is not left behind",
      tab: tab(
        [file("Source/Game.cpp", mine), file("Source/Old.h", { status: "untracked" }), file("Source/B.h")],
        [],
        ["Source/Old.h"],
      ),
      paths: ["Source/Game.cpp"],
      plan: { codeInUpload: true, partialCode: false },
    },
    {
      name: "a code file deleted",
      tab: tab([file("Source/A.cpp", mine), file("Source/Gone.h")], ["Source/Gone.h"]),
      paths: ["Source/A.cpp", "Source/Gone.h"],
      plan: { uploadPaths: ["Source/A.cpp"], deletePaths: ["Source/Gone.h"], codeInUpload: true, partialCode: true },
    },
    {
      name: "content only",
      tab: tab([file("Content/M.umap", mine), file("Source/Other.h", mine)]),
      paths: ["Content/M.umap"],
      plan: { codeInUpload: false },
    },
  ];
  it.each(rows)("$name", ({ tab, paths, plan }) => expect(planCheckin(tab, paths)).toMatchObject(plan));

  it.each([
    [{ is_cpp: true, engine_path: "/ue" }, true, "compile"],
    [{ is_cpp: true, engine_path: "" }, true, "engine"],
    [{ is_cpp: true }, true, "engine"],
    [{ is_cpp: true, engine_path: "/ue" }, false, "none"],
    [{ is_cpp: false, engine_path: "/ue" }, true, "none"],
    [null, true, "none"],
  ] as const)("project %j, code %s: %s", (project, code, need) => {
    const plan = { uploadPaths: [], deletePaths: [], codeInUpload: code, partialCode: false };
    expect(compileNeed(project, plan)).toBe(need);
  });
});

describe("compileBeforeCheckin", () => {
  const plan = (partialCode: boolean): CheckinPlan => ({
    uploadPaths: ["Source/A.cpp"],
    deletePaths: [],
    codeInUpload: true,
    partialCode,
  });
  function run(answer: number | "fail", opts: { cancel?: boolean; partial?: boolean; switched?: boolean } = {}) {
    const state = { building: false, cancelled: false, lines: [] as string[] };
    const build: BuildPort = {
      building: () => state.building,
      cancelled: () => state.cancelled,
      start: (first) => Object.assign(state, { building: true, lines: [first] }),
      append: (line) => void state.lines.push(line),
      stop: () => void (state.building = false),
      result: () => {},
      failBuild: () => {},
    };
    const outcome = compileBeforeCheckin(
      {
        build,
        compile: () => {
          if (opts.cancel) state.cancelled = true;
          return answer === "fail" ? Promise.reject({ error: "No engine" }) : Promise.resolve(answer);
        },
        errorText: (e) => (e as { error: string }).error,
        stillActive: () => !opts.switched,
      },
      plan(opts.partial ?? false),
    );
    return outcome.then((o) => ({ o, state }));
  }

  const rows = [
    { name: "compiled", answer: 0, opts: {}, outcome: { go: true, compiled: true } },
    { name: "partial", answer: 0, opts: { partial: true }, outcome: { go: true, compiled: false } },
    {
      name: "failed",
      answer: 2,
      opts: {},
      outcome: {
        go: false,
        result: { type: "error", text: "Compilation failed - checkin blocked. Fix errors and try again." },
      },
    },
    {
      name: "stopped",
      answer: 1,
      opts: { cancel: true },
      outcome: { go: false, result: { type: "error", text: "Build stopped - checkin cancelled." } },
    },
    {
      name: "refused",
      answer: "fail" as const,
      opts: {},
      outcome: { go: false, result: { type: "error", text: "Compilation error: No engine - checkin blocked." } },
    },
    {
      name: "tab switched",
      answer: 0,
      opts: { switched: true },
      outcome: { go: false, result: { type: "error", text: "Workspace tab changed - checkin cancelled." } },
    },
  ];
  it.each(rows)("$name", async ({ answer, opts, outcome }) => {
    const { o, state } = await run(answer, opts);
    expect(o).toEqual(outcome);
    expect(state.lines[0]).toBe("--- Compiling before checkin... ---");
    // After a good compile its "exit" line ends the build; a stop ends it here.
    expect(state.building).toBe(answer === 0);
  });

  it("writes the compile lines of a partial code check-in", async () => {
    const { state } = await run(0, { partial: true });
    expect(state.lines).toEqual([
      "--- Compiling before checkin... ---",
      "\n--- Compilation OK, proceeding with checkin... ---",
      "--- Partial code checkin: binaries not published ---",
    ]);
  });
});
