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

// The entries, or null when the texts are too large to diff.
export function lineDiff(base: string, target: string): DiffEntry[] | null {
  const a = splitLines(base);
  const b = splitLines(target);
  const m = a.length;
  const n = b.length;
  if (tooManyLinePairs(m, n)) return null;
  const out: DiffEntry[] = [];
  let oldNo = 1;
  let newNo = 1;
  let i = 0;
  let j = 0;
  // Equal leading lines are taken as they stand whatever the table holds, so
  // the table needs only what follows them.
  while (i < m && j < n && a[i] === b[j]) {
    out.push({ type: "ctx", oldNo: oldNo++, newNo: newNo++, line: a[i] });
    i++;
    j++;
  }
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
        out.push({ type: "ctx", oldNo: oldNo++, newNo: newNo++, line: a[i] });
        i++;
        j++;
      } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) {
        out.push({ type: "del", oldNo: oldNo++, line: a[i++] });
      } else {
        out.push({ type: "add", newNo: newNo++, line: b[j++] });
      }
    }
  }
  for (; i < m; i++) out.push({ type: "del", oldNo: oldNo++, line: a[i] });
  for (; j < n; j++) out.push({ type: "add", newNo: newNo++, line: b[j] });
  return out;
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
