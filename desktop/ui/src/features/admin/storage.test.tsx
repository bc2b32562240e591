import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import type { GcResult, LeadDashboard, StorageMetrics } from "../../commands/records";
import { LeadDashboardPage } from "./LeadDashboardPage";
import { dedupText, formatStorageBytes, gcValues, growthBarHeights, previewText, runText } from "./storage";
import { StoragePage } from "./StoragePage";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
});

function storageCore(answers: Record<string, unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  setTransport({
    invoke: async (command, args) => {
      calls.push({ command, args: args as Record<string, unknown> });
      const a = answers[command];
      return typeof a === "function" ? (a as (x: unknown) => unknown)(args) : (a ?? null);
    },
    subscribe: () => () => {},
  });
  return { sent: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args) };
}
const flush = () => act(async () => {});

const metrics = (extra: Partial<StorageMetrics> = {}): StorageMetrics => ({
  total_size_bytes: 1536,
  compressed_size_bytes: 1024,
  dedup_ratio: 0.4567,
  total_files: 7,
  total_revisions: 21,
  total_chunks: 40,
  largest_files: [{ path: "Content/Big.uasset", size_bytes: 1048576, revision_count: 3 }],
  growth_trend: [],
  ...extra,
});
const gc = (revisions: number, extra: Partial<GcResult> = {}): GcResult => ({
  revisions_deleted: revisions,
  orphan_chunks_deleted: 4,
  files_scanned: 9,
  ...extra,
});

describe("storage figures", () => {
  it.each([
    [0, "0 B"],
    [512, "512.0 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5e12, "4.5 TB"],
    [1024 ** 5 * 3, "3072.0 TB"],
  ])("%d bytes read %s", (n, text) => expect(formatStorageBytes(n)).toBe(text));

  it.each([
    [0.4567, "45.7%"],
    [0, "0.0%"],
    [null, "—"],
  ])("dedup ratio %s reads %s", (ratio, text) => expect(dedupText(ratio)).toBe(text));

  it("bars: the largest fills the chart, none below 2 %, all-zero entries at 2 %", () => {
    const entry = (cumulative_size: number) => ({ date: "d", cumulative_size, revision_count: 1 });
    expect(growthBarHeights([entry(1), entry(50), entry(100)])).toEqual([2, 50, 100]);
    expect(growthBarHeights([entry(0), entry(0)])).toEqual([2, 2]);
  });

  it.each<[string, string, ReturnType<typeof gcValues>]>([
    ["90", "5", { retentionDays: 90, minRevisions: 5 }],
    ["0", "1", { retentionDays: 0, minRevisions: 1 }],
    ["", "5", null],
    ["90", "", null],
    ["90", "0", null],
    ["1.5", "5", null],
    ["-1", "5", null],
    ["90", "2147483648", null],
  ])("fields %j and %j give %j", (retention, min, values) => expect(gcValues(retention, min)).toEqual(values));

  it("reads a missing phantom count as 0 in both lines", () => {
    expect(previewText(gc(3))).toBe(
      "Preview: 3 revisions would be deleted across 9 files, 0 phantom file entries would be removed",
    );
    expect(runText(gc(3, { phantom_files_deleted: null }))).toBe(
      "GC complete: 3 revisions deleted, 4 orphan chunks cleaned, 0 phantom file entries removed",
    );
  });
});

describe("storage page", () => {
  it("shows the cards; a run asks first, naming both values, then reloads with the green line", async () => {
    const core = storageCore({
      admin_get_storage_metrics: metrics({ dedup_ratio: null }),
      admin_gc_preview: gc(2),
      admin_gc_run: gc(3),
    });
    render(<StoragePage repoId={3} />);
    await flush();
    expect(screen.getByText("1.5 KB")).toBeTruthy();
    expect(screen.getByText("Compressed: 1.0 KB")).toBeTruthy();
    expect(screen.getByText("21 revisions, 40 chunks")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.queryByText("Growth (Last 30 Days)")).toBeNull();

    fireEvent.click(screen.getByText("Preview"));
    await flush();
    expect(core.sent("admin_gc_preview")).toEqual([{ repoId: 3, retentionDays: 90, minRevisions: 5 }]);
    expect(screen.getByText(/^Preview: 2 revisions/)).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Retention (days)"), { target: { value: "30" } });
    fireEvent.change(screen.getByLabelText("Min revisions to keep"), { target: { value: "2" } });
    fireEvent.click(screen.getByText("Run GC"));
    const dialog = screen.getByRole("dialog", { name: "Run Garbage Collection" });
    expect(dialog.textContent).toMatch(/30 days.*at least 2 revisions/);
    expect(core.sent("admin_gc_run")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Run GC" }));
    await flush();
    expect(core.sent("admin_gc_run")).toEqual([{ repoId: 3, retentionDays: 30, minRevisions: 2 }]);
    expect(core.sent("admin_get_storage_metrics")).toHaveLength(2);
    expect(screen.getByText(/^GC complete: 3 revisions deleted/)).toBeTruthy();
    expect(screen.queryByText(/^Preview:/)).toBeNull();
  });

  it("an emptied field sends nothing: both buttons wait for whole numbers", async () => {
    storageCore({ admin_get_storage_metrics: metrics() });
    render(<StoragePage repoId={3} />);
    await flush();
    fireEvent.change(screen.getByLabelText("Retention (days)"), { target: { value: "" } });
    expect((screen.getByText("Preview") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText("Run GC").closest("button") as HTMLButtonElement).disabled).toBe(true);
  });

  it("a project change empties the page, preview included, and drops the earlier answer", async () => {
    const pending: Record<number, (v: unknown) => void> = {};
    let first = true;
    storageCore({
      admin_get_storage_metrics: (a: { repoId: number }) => {
        if (first) {
          first = false;
          return metrics({ total_files: 111 });
        }
        return new Promise((resolve) => (pending[a.repoId] = resolve));
      },
      admin_gc_preview: gc(2),
    });
    const { rerender } = render(<StoragePage repoId={3} />);
    await flush();
    fireEvent.click(screen.getByText("Preview"));
    await flush();
    fireEvent.click(screen.getByLabelText("Refresh"));
    rerender(<StoragePage repoId={4} />);
    await flush();
    expect(screen.queryByText("111")).toBeNull();
    expect(screen.queryByText(/^Preview:/)).toBeNull();
    await act(async () => pending[4](metrics({ total_files: 444 })));
    await act(async () => pending[3](metrics({ total_files: 333 })));
    expect(screen.getByText("444")).toBeTruthy();
    expect(screen.queryByText("333")).toBeNull();
  });
});

describe("lead dashboard page", () => {
  const board = (extra: Partial<LeadDashboard> = {}): LeadDashboard => ({
    member_count: 5,
    wip_count: 2,
    commits_this_week: 9,
    active_users: 3,
    active_locks: 1,
    per_user: [],
    ...extra,
  });

  it("shows the counters, the empty week row, and keeps figures under a failed refresh", async () => {
    let fail = false;
    storageCore({
      admin_get_lead_dashboard: () => {
        if (fail) throw { code: "SERVER_ERROR", error: "Server error: down" };
        return board();
      },
    });
    render(<LeadDashboardPage repoId={3} />);
    await flush();
    expect(document.querySelector('[data-counter="commits_this_week"]')?.textContent).toContain("9");
    expect(screen.getByText("No activity this week")).toBeTruthy();
    fail = true;
    fireEvent.click(screen.getByLabelText("Refresh"));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Server error: down");
    expect(screen.getByText("No activity this week")).toBeTruthy();
  });

  it("keeps the server's order of users and empties on a project change", async () => {
    const pending: ((v: unknown) => void)[] = [];
    let first = true;
    storageCore({
      admin_get_lead_dashboard: () => {
        if (first) {
          first = false;
          return board({
            per_user: [
              { username: "zoe", commits: 1, files_modified: 2, active_locks: 0 },
              { username: "ada", commits: 5, files_modified: 8, active_locks: 1 },
            ],
          });
        }
        return new Promise((resolve) => pending.push(resolve));
      },
    });
    const { rerender } = render(<LeadDashboardPage repoId={3} />);
    await flush();
    expect([...document.querySelectorAll("tbody tr")].map((r) => r.firstChild?.textContent)).toEqual(["zoe", "ada"]);
    rerender(<LeadDashboardPage repoId={4} />);
    await flush();
    expect(screen.queryByText("zoe")).toBeNull();
    expect(screen.getByRole("status", { name: "Loading" })).toBeTruthy();
  });
});
