// The line diff of the file timeline: every line of both texts, matched by a
// longest-common-subsequence table; no hunks, no context limit.

export type DiffType = "ctx" | "del" | "add";

export interface DiffEntry {
  type: DiffType;
  oldNo?: number;
  newNo?: number;
  line: string;
}

export interface DiffRow {
  left: DiffEntry | null;
  right: DiffEntry | null;
}

export type RowKind = "ctx" | "del" | "add" | "mix";

export interface ChangeBlock {
  start: number;
  end: number;
  type: "add" | "del" | "mix";
}

// The largest product of the two line counts diffed: the table is one flat
// array of (m + 1) × (n + 1) 32-bit integers, about 16 MB at the bound.
export const maxDiffLinePairs = 4_000_000;

// Lines at line feeds; a carriage return stays part of its line, a text
// ending with a line feed has a last empty line, an empty text has none.
export const splitLines = (text: string): string[] => (text === "" ? [] : text.split("\n"));

// An empty side is never refused: its table is one row or column.
export const tooManyLinePairs = (m: number, n: number): boolean => m * n > maxDiffLinePairs;

// One side's lines without a string per line: where every 64th line starts.
// A side of millions of lines costs one pass over its characters and a small
// array; a line is cut out of the text only when it is asked for, found from
// the nearest start before it.
const strideBits = 6;

export class TextLines {
  readonly count: number;
  private readonly starts: number[];

  constructor(readonly text: string) {
    const length = text.length;
    const starts = [0];
    let count = length === 0 ? 0 : 1;
    const mask = (1 << strideBits) - 1;
    // Character codes in a plain loop: millions of `indexOf` calls cost
    // several times more.
    for (let at = 0; at < length; at++) if (text.charCodeAt(at) === 10 && (count++ & mask) === 0) starts.push(at + 1);
    this.count = count;
    this.starts = starts;
  }

  line(k: number): string {
    let start = this.starts[k >> strideBits];
    for (let skip = k & ((1 << strideBits) - 1); skip > 0; skip--) start = this.text.indexOf("\n", start) + 1;
    const end = this.text.indexOf("\n", start);
    return this.text.slice(start, end < 0 ? this.text.length : end);
  }
}

// A maximal run of entries of one type: entries start..start+count-1, whose
// first carries the old and new line numbers `oldNo` and `newNo` (0 where
// the type carries none).
export interface DiffRun {
  type: DiffType;
  start: number;
  count: number;
  oldNo: number;
  newNo: number;
}

// The diff as runs over the two sides' lines: the same entries as
// `lineDiff`, made one at a time when shown.
export interface CompactDiff {
  runs: DiffRun[];
  length: number;
  added: number;
  deleted: number;
  base: TextLines;
  target: TextLines;
}

// The diff, or null when the texts are too large to diff.
export function compactLineDiff(baseText: string, targetText: string): CompactDiff | null {
  const base = new TextLines(baseText);
  const target = new TextLines(targetText);
  const m = base.count;
  const n = target.count;
  if (tooManyLinePairs(m, n)) return null;
  const runs: DiffRun[] = [];
  let length = 0;
  let oldNo = 1;
  let newNo = 1;
  const push = (type: DiffType, count: number) => {
    if (count === 0) return;
    const last = runs.at(-1);
    if (last && last.type === type) last.count += count;
    else
      runs.push({ type, start: length, count, oldNo: type === "add" ? 0 : oldNo, newNo: type === "del" ? 0 : newNo });
    length += count;
    if (type !== "add") oldNo += count;
    if (type !== "del") newNo += count;
  };
  let i = 0;
  let j = 0;
  // One side empty (a file's first revision): every line of the other is
  // its entry, nothing to compare.
  if (m > 0 && n > 0) {
    const a = splitLines(baseText);
    const b = splitLines(targetText);
    // Equal leading lines are taken as they stand whatever the table holds,
    // so the table needs only what follows them.
    while (i < m && j < n && a[i] === b[j]) {
      i++;
      j++;
    }
    push("ctx", i);
    if (i < m && j < n) {
      // Lines as small integers: the table's inner loop compares numbers, not texts.
      const ids = new Map<string, number>();
      const idOf = (line: string) => {
        let id = ids.get(line);
        if (id === undefined) ids.set(line, (id = ids.size));
        return id;
      };
      const x = Int32Array.from(a, idOf);
      const y = Int32Array.from(b, idOf);
      const w = n + 1;
      const table = new Int32Array((m + 1) * w);
      for (let r = m - 1; r >= i; r--) {
        const line = x[r];
        const row = r * w;
        const below = row + w;
        for (let c = n - 1; c >= j; c--) {
          if (line === y[c]) table[row + c] = table[below + c + 1] + 1;
          else {
            const down = table[below + c];
            const right = table[row + c + 1];
            table[row + c] = down >= right ? down : right;
          }
        }
      }
      while (i < m && j < n) {
        if (x[i] === y[j]) {
          push("ctx", 1);
          i++;
          j++;
        } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) {
          push("del", 1);
          i++;
        } else {
          push("add", 1);
          j++;
        }
      }
    }
  }
  const deletedTail = m - i;
  const addedTail = n - j;
  push("del", deletedTail);
  push("add", addedTail);
  let added = 0;
  let deleted = 0;
  for (const r of runs) {
    if (r.type === "add") added += r.count;
    else if (r.type === "del") deleted += r.count;
  }
  return { runs, length, added, deleted, base, target };
}

// The run holding entry (or row) k of runs sorted by start.
function runAt<R extends { start: number }>(runs: readonly R[], k: number): R {
  let lo = 0;
  let hi = runs.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (runs[mid].start <= k) lo = mid;
    else hi = mid - 1;
  }
  return runs[lo];
}

// Entry `offset` of `run`.
export function entryOfRun(diff: CompactDiff, run: DiffRun, offset: number): DiffEntry {
  if (run.type === "ctx")
    return {
      type: "ctx",
      oldNo: run.oldNo + offset,
      newNo: run.newNo + offset,
      line: diff.base.line(run.oldNo - 1 + offset),
    };
  if (run.type === "del")
    return { type: "del", oldNo: run.oldNo + offset, line: diff.base.line(run.oldNo - 1 + offset) };
  return { type: "add", newNo: run.newNo + offset, line: diff.target.line(run.newNo - 1 + offset) };
}

// Entry k; `entry` may keep the entries it makes.
export function entryAt(diff: CompactDiff, k: number, entry = entryOfRun): DiffEntry {
  const run = runAt(diff.runs, k);
  return entry(diff, run, k - run.start);
}

// The entries, or null when the texts are too large to diff.
export function lineDiff(base: string, target: string): DiffEntry[] | null {
  const diff = compactLineDiff(base, target);
  if (!diff) return null;
  return Array.from({ length: diff.length }, (_, k) => entryAt(diff, k));
}

// Side by side as runs of rows: context, or a run of deletions beside the
// run of additions after it (either may be missing).
export interface PairRun {
  start: number;
  count: number;
  ctx?: DiffRun;
  del?: DiffRun;
  add?: DiffRun;
}

export function pairRuns(diff: CompactDiff): PairRun[] {
  const out: PairRun[] = [];
  let start = 0;
  const { runs } = diff;
  for (let k = 0; k < runs.length; k++) {
    const r = runs[k];
    let pair: PairRun;
    if (r.type === "ctx") pair = { start, count: r.count, ctx: r };
    else if (r.type === "add") pair = { start, count: r.count, add: r };
    else {
      const next = runs[k + 1];
      if (next?.type === "add") {
        pair = { start, count: Math.max(r.count, next.count), del: r, add: next };
        k++;
      } else pair = { start, count: r.count, del: r };
    }
    out.push(pair);
    start += pair.count;
  }
  return out;
}

export function pairAt(diff: CompactDiff, pairs: readonly PairRun[], row: number, entry = entryOfRun): DiffRow {
  const p = runAt(pairs, row);
  const offset = row - p.start;
  if (p.ctx) {
    const e = entry(diff, p.ctx, offset);
    return { left: e, right: e };
  }
  return {
    left: p.del && offset < p.del.count ? entry(diff, p.del, offset) : null,
    right: p.add && offset < p.add.count ? entry(diff, p.add, offset) : null,
  };
}

export const pairRowCount = (pairs: readonly PairRun[]) =>
  pairs.length === 0 ? 0 : pairs.at(-1)!.start + pairs.at(-1)!.count;

// The ruler's blocks straight from the runs: the same blocks as
// `changeBlocks` over the rows' kinds, without a kind per row.
export function compactChangeBlocks(diff: CompactDiff, pairs: readonly PairRun[] | null): ChangeBlock[] {
  const segments: { kind: RowKind; start: number; count: number }[] = [];
  if (pairs)
    for (const p of pairs) {
      if (p.ctx) segments.push({ kind: "ctx", start: p.start, count: p.count });
      else if (p.del && p.add) {
        const both = Math.min(p.del.count, p.add.count);
        segments.push({ kind: "mix", start: p.start, count: both });
        if (p.count > both)
          segments.push({ kind: p.del.count > both ? "del" : "add", start: p.start + both, count: p.count - both });
      } else segments.push({ kind: p.del ? "del" : "add", start: p.start, count: p.count });
    }
  else for (const r of diff.runs) segments.push({ kind: r.type, start: r.start, count: r.count });
  const blocks: ChangeBlock[] = [];
  let k = 0;
  while (k < segments.length) {
    if (segments[k].kind === "ctx") {
      k++;
      continue;
    }
    const start = segments[k].start;
    let add = false;
    let del = false;
    let mix = false;
    let end = start;
    for (; k < segments.length && segments[k].kind !== "ctx"; k++) {
      const kind = segments[k].kind;
      if (kind === "add") add = true;
      else if (kind === "del") del = true;
      else mix = true;
      end = segments[k].start + segments[k].count;
    }
    blocks.push({ start, end, type: mix || (add && del) ? "mix" : add ? "add" : "del" });
  }
  return blocks;
}

// Side by side: a run of deletions paired with the run of additions after it.
export function pairDiffRows(entries: readonly DiffEntry[]): DiffRow[] {
  const rows: DiffRow[] = [];
  let k = 0;
  while (k < entries.length) {
    const e = entries[k];
    if (e.type === "ctx") {
      rows.push({ left: e, right: e });
      k++;
      continue;
    }
    const dels: DiffEntry[] = [];
    while (k < entries.length && entries[k].type === "del") dels.push(entries[k++]);
    const adds: DiffEntry[] = [];
    while (k < entries.length && entries[k].type === "add") adds.push(entries[k++]);
    for (let r = 0; r < Math.max(dels.length, adds.length); r++)
      rows.push({ left: dels[r] ?? null, right: adds[r] ?? null });
  }
  return rows;
}

export function diffCounts(entries: readonly DiffEntry[]): { added: number; deleted: number } {
  let added = 0;
  let deleted = 0;
  for (const e of entries) {
    if (e.type === "add") added++;
    else if (e.type === "del") deleted++;
  }
  return { added, deleted };
}

export const unifiedRowKinds = (entries: readonly DiffEntry[]): RowKind[] => entries.map((e) => e.type);

export function splitRowKinds(rows: readonly DiffRow[]): RowKind[] {
  return rows.map(({ left, right }) => {
    const del = left?.type === "del";
    const add = right?.type === "add";
    if (del && add) return "mix";
    if (del) return "del";
    if (add) return "add";
    return "ctx";
  });
}

// Each maximal run of changed rows, for the ruler.
export function changeBlocks(kinds: readonly RowKind[]): ChangeBlock[] {
  const blocks: ChangeBlock[] = [];
  let k = 0;
  while (k < kinds.length) {
    if (kinds[k] === "ctx") {
      k++;
      continue;
    }
    const start = k;
    let add = false;
    let del = false;
    let mix = false;
    for (; k < kinds.length && kinds[k] !== "ctx"; k++) {
      if (kinds[k] === "add") add = true;
      else if (kinds[k] === "del") del = true;
      else mix = true;
    }
    const type = mix || (add && del) ? "mix" : add ? "add" : "del";
    blocks.push({ start, end: k, type });
  }
  return blocks;
}

// Where a block's marker sits on the ruler, as percentages of its height.
export function blockMarker(block: ChangeBlock, totalRows: number): { top: number; height: number } {
  const total = Math.max(1, totalRows);
  return {
    top: (block.start / total) * 100,
    height: Math.max(((block.end - block.start) / total) * 100, 0.6),
  };
}
