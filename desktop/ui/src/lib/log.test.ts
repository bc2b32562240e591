import { afterEach, describe, expect, it, vi } from "vitest";
import { DroppedForSwitch, logUnlessDropped } from "../features/workspace/repoGate";
import { logFailure } from "./log";

afterEach(() => vi.restoreAllMocks());

describe("failures with no place on screen", () => {
  it("reach the log in the core's own words", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    logFailure("Listing the accounts", { code: "IO", error: "disk full" });
    expect(log.mock.calls).toEqual([["Listing the accounts:", "disk full"]]);
  });

  it.each([
    ["a failed tab command is logged", "No repository open", 1],
    ["one dropped for a switch was never sent, so it is not", new DroppedForSwitch(), 0],
  ])("%s", (_case, error, lines) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    logUnlessDropped("Listing the files")(error);
    expect(log).toHaveBeenCalledTimes(lines);
  });
});
