// @vitest-environment node
// The typed table against the native one: a command renamed or dropped on
// the native side fails here. The names come from the built headless host.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { awaitedNativeCommands, frameworkCommands, nativeCommands } from "./table";

const host =
  process.env.QUARVANE_DESKTOP_HEADLESS ??
  resolve(process.cwd(), "../../build/release/desktop/app/quarvane-desktop-headless");

describe("the command table", () => {
  it("names only commands the native side registers", () => {
    expect(existsSync(host), `${host} is built`).toBe(true);
    const native = new Set(execFileSync(host, ["--list-commands"], { encoding: "utf8" }).split("\n").filter(Boolean));
    const missing = Object.keys(nativeCommands).filter((n) => !native.has(n));
    expect(missing).toEqual([...awaitedNativeCommands]);
  });

  it("keeps framework commands apart by their prefix", () => {
    expect(Object.keys(nativeCommands).filter((n) => n.startsWith("plugin:"))).toEqual([]);
    expect(Object.keys(frameworkCommands).every((n) => /^plugin:[a-z-]+\|[a-z_]+$/.test(n))).toBe(true);
  });
});
