// A fixture Unreal Engine installation for the real-core browser tests,
// laid out as the native tests' fixture engine is: Engine/Build/Build.version,
// Engine/Build/BatchFiles/{Build,RunUAT}.bat and
// Engine/Binaries/Win64/UnrealEditor.exe, all one shell script that records
// its arguments (NUL-separated, in argv-{tool}) and then runs the shell
// fragment in the file "behaviour". A test tells the tools what to print,
// which exit code to end with, or to hang until they are stopped.
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";

// Single-quoted for the shell.
const quoted = (text) => `'${String(text).replaceAll("'", `'\\''`)}'`;

function writeText(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

export const toolNames = ["Build.bat", "RunUAT.bat", "UnrealEditor.exe"];

export class FixtureEngine {
  constructor(root, version = "5.3") {
    this.root = root;
    const [major, minor] = version.split(".");
    writeText(join(root, "Engine/Build/Build.version"), `{"MajorVersion": ${major}, "MinorVersion": ${minor}}`);
    const script =
      "#!/bin/sh\n" +
      `printf '%s\\0' "$@" > ${quoted(root)}/argv-"$(basename "$0")"\n` +
      `. ${quoted(this.behaviourPath)}\n`;
    for (const tool of this.tools) {
      writeText(tool, script);
      chmodSync(tool, 0o755);
    }
    this.behave("");
  }

  get batchFiles() {
    return join(this.root, "Engine/Build/BatchFiles");
  }
  get editor() {
    return join(this.root, "Engine/Binaries/Win64/UnrealEditor.exe");
  }
  get tools() {
    return [join(this.batchFiles, "Build.bat"), join(this.batchFiles, "RunUAT.bat"), this.editor];
  }
  get behaviourPath() {
    return join(this.root, "behaviour");
  }

  // A shell fragment the tools run after recording their arguments.
  behave(fragment) {
    writeText(this.behaviourPath, fragment);
  }

  // Print `lines` on standard output (and `errors` on standard error), then
  // end with `code`.
  print(lines, { errors = [], code = 0 } = {}) {
    const out = lines.map((l) => `printf '%s\\n' ${quoted(l)}\n`).join("");
    const err = errors.map((l) => `printf '%s\\n' ${quoted(l)} >&2\n`).join("");
    this.behave(`${out}${err}exit ${code}\n`);
  }

  // Print `count` numbered lines as fast as the shell's awk can, every
  // `warnEvery`-th a warning and every `errorEvery`-th an error, then exit 0.
  flood(count, { warnEvery = 50, errorEvery = 997 } = {}) {
    this.behave(
      `awk 'BEGIN { for (i = 1; i <= ${count}; i++) {` +
        ` if (i % ${errorEvery} == 0) print "Module.cpp(" i "): error: C2065 undeclared identifier";` +
        ` else if (i % ${warnEvery} == 0) print "LogCook: Warning: asset " i " has no thumbnail";` +
        ` else print "[" i "/${count}] Compile Module.gen." i ".cpp" } }'\nexit 0\n`,
    );
  }

  // Record the tool's process and two sleeping children in pids-{pid}, say
  // "ready" and wait for them: a run only a stop ends.
  hang() {
    const pids = `${quoted(this.root)}/pids-$$`;
    this.behave(`echo $$ > ${pids}\nfor n in 1 2; do sleep 1000 & echo $! >> ${pids}; done\necho ready\nwait\n`);
  }

  // Packaging as RunUAT would: writes a small game under the folder given by
  // -archivedirectory= (two files, so a publish has more than one upload).
  packages({ lines = ["BUILD SUCCESSFUL"], code = 0 } = {}) {
    const out = lines.map((l) => `printf '%s\\n' ${quoted(l)}\n`).join("");
    this.behave(
      'for a in "$@"; do case "$a" in -archivedirectory=*) d="${a#-archivedirectory=}";' +
        ' mkdir -p "$d/Windows/Game/Content/Paks";' +
        ' printf "game" > "$d/Windows/Game.exe";' +
        ' printf "pak-data-pak-data" > "$d/Windows/Game/Content/Paks/Game.pak";; esac; done\n' +
        `${out}exit ${code}\n`,
    );
  }

  // The arguments the tool was last started with.
  argvOf(tool) {
    const bytes = readFileSync(join(this.root, `argv-${tool}`), "utf8");
    return bytes.split("\0").slice(0, -1);
  }
  ran(tool) {
    return existsSync(join(this.root, `argv-${tool}`));
  }

  // Every process a hanging run recorded.
  recordedPids() {
    return readdirSync(this.root)
      .filter((name) => name.startsWith("pids-"))
      .flatMap((name) => readFileSync(join(this.root, name), "utf8").split(/\s+/).filter(Boolean).map(Number));
  }
}

// Whether the process is gone (or only a zombie waiting for its reaper).
export function processGone(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] === "Z";
  } catch {
    return true;
  }
}

// Resolves once the process has ended or is a zombie (it need not be our child).
export function whenGone(pid) {
  // Polled, not `tail --pid`: a killed child handed to a reaper that never
  // reaps stays a zombie, which `tail` takes for alive and waits on forever.
  return new Promise((resolve) => {
    const check = () => (processGone(pid) ? resolve() : setTimeout(check, 20));
    check();
  });
}

// A ".uproject" at `path`; `modules` makes it a C++ project.
export function writeProject(path, { association = "5.3", modules = ["Game"] } = {}) {
  const project = { FileVersion: 3, EngineAssociation: association };
  if (modules.length > 0) project.Modules = modules.map((name) => ({ Name: name, Type: "Runtime" }));
  writeText(path, JSON.stringify(project, null, 2));
  return { path, name: basename(path, ".uproject") };
}
