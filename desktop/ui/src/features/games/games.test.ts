// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatBytes } from "../../lib/format";
import {
  buildSubfolder,
  formatTimeAgo,
  manifestFilter,
  platformOf,
  progressTexts,
  sanitizeFolderPart,
} from "./gameRules";

describe("games screen rules", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Win64"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "Mac"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux"],
    ["Mozilla/5.0 (Darwin) Safari", "Win64"],
    // "darwin" holds "win": the first test that matches wins.
    ["Mozilla/5.0 (PlayStation)", "Win64"],
  ])("%s runs on %s", (ua, platform) => expect(platformOf(ua)).toBe(platform));

  it.each([
    ["My Game!", "My_Game"],
    ["1.4-rc 2", "1.4_rc_2"],
    ["!!!", "build"],
    ["", "build"],
    ["../../etc", ".._.._etc"],
    ["__a__", "a"],
    ["x".repeat(130), "x".repeat(120)],
  ])("folder part of %j is %j", (text, part) => expect(sanitizeFolderPart(text)).toBe(part));

  it.each([
    ["My Game!", "1.4-rc 2", "Development", "My_Game v1.4_rc_2 Development"],
    // The configuration is server text too: it cannot lead out of the folder.
    ["game", "1", "../../../home/ada/.bashrc", "game v1 .._.._.._home_ada_.bashrc"],
    ["game", "1", "", "game v1 build"],
  ])("%s %s %s installs into %j", (repo, version, config, folder) => {
    expect(buildSubfolder(repo, version, config)).toBe(folder);
    expect(buildSubfolder(repo, version, config)).not.toContain("/");
  });

  it.each([
    [null, "...", "starting"],
    [{ bytes_processed: 0, total_bytes: 0 }, "...", "0 B / 0 B"],
    [{ bytes_processed: 512, total_bytes: 1024 }, "50%", "512 B / 1 KB"],
    [{ bytes_processed: 1999, total_bytes: 1000 }, "100%", "2 KB / 1000 B"],
  ])("progress %j", (progress, percent, bytes) => expect(progressTexts(progress)).toEqual({ percent, bytes }));

  it.each([
    [0, "0 B"],
    [1536, "1.5 KB"],
    [1024 ** 4, "1 TB"],
    [1024 ** 5, "1024 TB"],
    [1024 ** 6, "1048576 TB"],
  ])("%i bytes read %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [59 * 60_000 + 59_000, "59m ago"],
    [3_600_000, "1h ago"],
    [-120_000, "0m ago"],
  ])("an age of %i ms reads %s", (age, text) => {
    const now = Date.parse("2025-03-05T12:00:00Z");
    expect(formatTimeAgo(new Date(now - age).toISOString(), now)).toBe(text);
  });

  it("shows a date from a day on", () => {
    const now = Date.parse("2025-03-05T12:00:00Z");
    const then = new Date(now - 86_400_000);
    expect(formatTimeAgo(then.toISOString(), now)).toBe(then.toLocaleDateString());
  });

  it("filters manifest paths by a trimmed, case-blind text", () => {
    const files = [{ path: "Game.exe" }, { path: "Data/PAK0.pak" }, { path: "Data/readme.txt" }];
    expect(manifestFilter(files, " pak ").map((f) => f.path)).toEqual(["Data/PAK0.pak"]);
    expect(manifestFilter(files, "")).toHaveLength(3);
  });
});
