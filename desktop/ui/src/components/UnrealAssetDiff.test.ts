import { describe, expect, it } from "vitest";
import { isUnrealAsset, unrealDiffLabel, unrealDiffNote } from "./UnrealAssetDiff";

describe("the Unreal diff block", () => {
  it.each([
    ["Content/Hero.uasset", true],
    ["Maps/Arena.UMAP", true],
    ["Content/Hero.UAsset", true],
    ["Content/Hero.uasset.bak", false],
    ["Textures/hero.png", false],
  ])("%s is an Unreal asset: %s", (path, yes) => expect(isUnrealAsset(path)).toBe(yes));

  it.each([
    [
      2,
      3,
      "Open diff in Unreal (r2 → r3)",
      "Opens Unreal's native asset diff (Blueprint graph, etc.). The editor takes a moment to boot.",
    ],
    [0, 1, "Open diff in Unreal (r? → r1)", "Pick a base revision above - r1 has no predecessor."],
  ])("base %i, target %i", (base, target, label, note) => {
    expect(unrealDiffLabel(base, target)).toBe(label);
    expect(unrealDiffNote(base, target)).toBe(note);
  });
});
