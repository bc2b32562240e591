import { describe, expect, it } from "vitest";
import {
  blockMarker,
  changeBlocks,
  compactChangeBlocks,
  compactLineDiff,
  diffCounts,
  entryAt,
  lineDiff,
  maxDiffLinePairs,
  pairAt,
  pairDiffRows,
  pairRowCount,
  pairRuns,
  TextLines,
  tooManyLinePairs,
  splitRowKinds,
  unifiedRowKinds,
  type DiffEntry,
} from "./lineDiff";

// An entry list in a short form: "=a" context, "-a" deletion, "+a" addition.
const short = (entries: DiffEntry[] | null) =>
  entries?.map((e) => `${{ ctx: "=", del: "-", add: "+" }[e.type]}${e.line}`) ?? null;
const lines = (n: number, tag = "l") => Array.from({ length: n }, (_, i) => `${tag}${i}`).join("\n");

describe("lineDiff", () => {
  it.each([
    ["two empty texts", "", "", []],
    ["identical texts", "a\nb", "a\nb", ["=a", "=b"]],
    ["from nothing", "", "a\nb", ["+a", "+b"]],
    ["to nothing", "a\nb", "", ["-a", "-b"]],
    ["a line feed added at the end", "a", "a\n", ["=a", "+"]],
    ["one line replaced: deletion first", "a", "b", ["-a", "+b"]],
    ["a carriage return is part of its line", "a\r\nb", "a\nb", ["-a\r", "+a", "=b"]],
    ["case and blanks count", "A\n b", "a\nb", ["-A", "- b", "+a", "+b"]],
    ["an edit in the middle", "a\nb\nc", "a\nx\nc", ["=a", "-b", "+x", "=c"]],
    ["an insertion", "a\nc", "a\nb\nc", ["=a", "+b", "=c"]],
    ["a last empty line on both", "a\n", "a\n", ["=a", "="]],
  ])("%s", (_, base, target, expected) => {
    expect(short(lineDiff(base, target))).toEqual(expected);
  });

  // The table and walk written out plainly, over the whole texts: the
  // shortcuts of the real one (equal leading lines, lines as numbers) must
  // give the same entries, ties included.
  const plainDiff = (base: string, target: string) => {
    const a = base === "" ? [] : base.split("\n");
    const b = target === "" ? [] : target.split("\n");
    const L = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
    for (let i = a.length - 1; i >= 0; i--)
      for (let j = b.length - 1; j >= 0; j--)
        L[i][j] = a[i] === b[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1]);
    const out: string[] = [];
    let i = 0;
    let j = 0;
    while (i < a.length && j < b.length) {
      if (a[i] === b[j]) {
        out.push(`=${a[i]}`);
        i++;
        j++;
      } else if (L[i + 1][j] >= L[i][j + 1]) out.push(`-${a[i++]}`);
      else out.push(`+${b[j++]}`);
    }
    while (i < a.length) out.push(`-${a[i++]}`);
    while (j < b.length) out.push(`+${b[j++]}`);
    return out;
  };

  it("gives the entries of the plain table walk on many small texts", () => {
    let seed = 11;
    const rand = (k: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % k;
    const text = (prefix: string) => {
      const rows = Array.from({ length: rand(9) }, () => "abc"[rand(3)]);
      return [prefix, ...rows].filter((r) => r !== "").join("\n");
    };
    for (let round = 0; round < 400; round++) {
      const shared = ["", "a", "a\nb", "c\nc\na"][rand(4)];
      const base = text(shared);
      const target = text(shared);
      expect(short(lineDiff(base, target)), `${JSON.stringify(base)} → ${JSON.stringify(target)}`).toEqual(
        plainDiff(base, target),
      );
    }
  });

  it("numbers each side's lines from 1, only on the entries that carry them", () => {
    expect(lineDiff("a\nb\nc", "a\nx\nc")).toEqual([
      { type: "ctx", oldNo: 1, newNo: 1, line: "a" },
      { type: "del", oldNo: 2, line: "b" },
      { type: "add", newNo: 2, line: "x" },
      { type: "ctx", oldNo: 3, newNo: 3, line: "c" },
    ]);
  });

  it.each([
    ["2,000 × 2,000 is diffed", 2000, 2000, false],
    ["2,001 × 2,000 is refused", 2001, 2000, true],
  ])("%s", (_, m, n, refused) => {
    const result = lineDiff(lines(m, "a"), lines(n, "b"));
    expect(result === null).toBe(refused);
    if (result) expect(result.length).toBe(m + n);
  });

  it.each([
    [0, 5_000_000, false],
    [5_000_000, 0, false],
    [2000, 2000, false],
    [2001, 2000, true],
    [1, maxDiffLinePairs + 1, true],
  ])("%d × %d lines refused: %s", (m, n, refused) => {
    expect(tooManyLinePairs(m, n)).toBe(refused);
  });

  it("diffs a large text against an empty base", () => {
    const result = lineDiff("", "x\n".repeat(200_000))!;
    expect(result.length).toBe(200_001);
    expect(result.at(-1)).toEqual({ type: "add", newNo: 200_001, line: "" });
  });

  it("finds the longest common part of a mixed edit", () => {
    const base = lines(300);
    const target = base
      .split("\n")
      .map((l, i) => (i % 7 === 0 ? `${l}!` : l))
      .join("\n");
    const d = lineDiff(base, target)!;
    expect(diffCounts(d)).toEqual({ added: 43, deleted: 43 });
    expect(d.filter((e) => e.type === "ctx").length).toBe(257);
  });
});

describe("pairDiffRows and the ruler", () => {
  const d = lineDiff("a\nb\nc\nd\ne", "a\nx\ne\nf")!;
  // =a -b -c -d +x =e +f
  it("pairs a run of deletions with the additions after it", () => {
    const rows = pairDiffRows(d).map((r) => [r.left?.line ?? null, r.right?.line ?? null]);
    expect(rows).toEqual([
      ["a", "a"],
      ["b", "x"],
      ["c", null],
      ["d", null],
      ["e", "e"],
      [null, "f"],
    ]);
  });

  it.each([
    [
      "unified",
      () => unifiedRowKinds(d),
      [
        { start: 1, end: 5, type: "mix" },
        { start: 6, end: 7, type: "add" },
      ],
    ],
    [
      "side by side",
      () => splitRowKinds(pairDiffRows(d)),
      [
        { start: 1, end: 4, type: "mix" },
        { start: 5, end: 6, type: "add" },
      ],
    ],
    ["only deletions", () => unifiedRowKinds(lineDiff("a\nb", "")!), [{ start: 0, end: 2, type: "del" }]],
    ["no change", () => unifiedRowKinds(lineDiff("a\nb", "a\nb")!), []],
  ])("blocks, %s", (_, kinds, expected) => {
    expect(changeBlocks(kinds())).toEqual(expected);
  });

  it("places a marker by row index, at least 0.6 % high", () => {
    expect(blockMarker({ start: 50, end: 75, type: "add" }, 100)).toEqual({ top: 50, height: 25 });
    expect(blockMarker({ start: 10, end: 11, type: "del" }, 10_000)).toEqual({ top: 0.1, height: 0.6 });
  });
});

describe("the compact diff", () => {
  // Whatever the edit, its entries, side-by-side rows, counts and blocks are
  // those of the entry list.
  const cases: [string, string][] = [
    ["", ""],
    ["", "a\nb\n"],
    ["a\nb", ""],
    ["a", "a\n"],
    ["a\r\nb", "a\nb"],
    ["a\nb\nc\nd\ne", "a\nx\ne\nf"],
    ["a\nb\nc", "x\ny"],
    ["a\nb", "a\nb"],
  ];
  let seed = 5;
  const rand = (k: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % k;
  const text = () => Array.from({ length: rand(12) }, () => "abc"[rand(3)]).join("\n");
  for (let round = 0; round < 300; round++) cases.push([text(), text()]);

  it("gives the entry list's entries, rows, counts and blocks", () => {
    for (const [base, target] of cases) {
      const why = `${JSON.stringify(base)} → ${JSON.stringify(target)}`;
      const entries = lineDiff(base, target)!;
      const diff = compactLineDiff(base, target)!;
      expect(diff.length, why).toBe(entries.length);
      expect(
        Array.from({ length: diff.length }, (_, k) => entryAt(diff, k)),
        why,
      ).toEqual(entries);
      expect({ added: diff.added, deleted: diff.deleted }, why).toEqual(diffCounts(entries));
      const rows = pairDiffRows(entries);
      const pairs = pairRuns(diff);
      expect(pairRowCount(pairs), why).toBe(rows.length);
      expect(
        rows.map((_, r) => pairAt(diff, pairs, r)),
        why,
      ).toEqual(rows);
      expect(compactChangeBlocks(diff, null), why).toEqual(changeBlocks(unifiedRowKinds(entries)));
      expect(compactChangeBlocks(diff, pairs), why).toEqual(changeBlocks(splitRowKinds(rows)));
    }
  });

  it("keeps five million lines against an empty base as one run", () => {
    const target = Array.from({ length: 5_000_000 }, (_, i) => (i % 3 === 2 ? "" : String(i % 10))).join("\n");
    const diff = compactLineDiff("", target)!;
    expect(diff.runs).toEqual([{ type: "add", start: 0, count: 5_000_000, oldNo: 0, newNo: 1 }]);
    expect(entryAt(diff, 4_999_999)).toEqual({ type: "add", newNo: 5_000_000, line: "9" });
    expect(entryAt(diff, 2)).toEqual({ type: "add", newNo: 3, line: "" });
  });

  it("finds every line of a long text, across its kept starts", () => {
    const text = Array.from({ length: 1000 }, (_, i) => (i % 5 === 0 ? "" : `line ${i}\r`)).join("\n") + "\n";
    const lines = new TextLines(text);
    expect(Array.from({ length: lines.count }, (_, k) => lines.line(k))).toEqual(text.split("\n"));
  });

  it.each([
    ["", []],
    ["\n", ["", ""]],
    ["a\r\n\nb", ["a\r", "", "b"]],
    ["a\n", ["a", ""]],
  ])("splits %j at line feeds only", (text, expected) => {
    const lines = new TextLines(text);
    expect(Array.from({ length: lines.count }, (_, k) => lines.line(k))).toEqual(expected);
  });
});
