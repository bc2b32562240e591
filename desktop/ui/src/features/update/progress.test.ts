// @vitest-environment node
import { expect, it } from "vitest";
import { downloadPercent } from "./progress";

it.each([
  [0, 100, 0],
  [1, 200, 1],
  [50, 100, 50],
  [100, 100, 100],
  [150, 100, 100],
])("%d of %d is %d %%", (received, total, percent) => {
  expect(downloadPercent(received, total)).toBe(percent);
});
