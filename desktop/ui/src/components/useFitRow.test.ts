import { describe, expect, it } from "vitest";
import { fitCount } from "./useFitRow";

describe("fitCount", () => {
  it.each([
    ["all of them, with room to spare", [100, 50, 80], 300, 3],
    // 100 + 8 + 50 + 8 + 80 = 246: exactly the room there is.
    ["all of them, exactly", [100, 50, 80], 246, 3],
    ["one pixel short for the last", [100, 50, 80], 245, 2],
    ["the first alone", [100, 50, 80], 120, 1],
    ["none when the first does not fit", [100, 50, 80], 99, 0],
    ["none when there is no room", [100], 0, 0],
    ["nothing to fit", [], 10, 0],
    // A control never measured takes no room until it is shown once.
    ["an unmeasured control fits", [100, 0, 80], 196, 3],
  ])("%s", (_, widths, available, count) => expect(fitCount(widths, available, 8)).toBe(count));
});
