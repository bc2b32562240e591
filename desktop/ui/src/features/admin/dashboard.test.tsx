import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import type { ServerUpdateCheck } from "../../commands/records";
import { AdminDashboard } from "./AdminDashboard";
import {
  diskColour,
  diskUsage,
  didNotApplyText,
  followStart,
  followStep,
  pollIntervalMs,
  pollLimit,
  takingLongerText,
  type FollowOutcome,
  type FollowState,
  type PollAnswer,
} from "./dashboard";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
});

const check = (extra: Partial<ServerUpdateCheck> = {}): PollAnswer => ({
  ok: true,
  check: { current: "1.4.0", latest: "1.5.0", update_available: true, status: null, check_failed: false, ...extra },
});
const silent: PollAnswer = { ok: false };

// Runs answers through the follower as the page does, stopping at the first
// outcome that ends it.
function run(answers: PollAnswer[], start: FollowState = followStart()) {
  let state = start;
  const seen: { step: number; text: string }[] = [];
  let last: FollowOutcome | null = null;
  for (const a of answers) {
    last = followStep(state, a, "1.5.0");
    if (last.kind !== "going") break;
    state = last.state;
    seen.push({ step: state.step, text: last.statusText });
  }
  return { seen, last };
}

describe("following a server update", () => {
  it.each([
    {
      name: "a status names its step; a later one without install does not move back",
      answers: [
        check({ status: "downloading" }),
        check({ status: "Installing packages" }),
        check({ status: "unpacking" }),
      ],
      steps: [0, 1, 1],
      texts: ["Downloading…", "Installing packages…", "Unpacking…"],
      end: "going",
    },
    {
      name: "silence is the restart, then the target version is done",
      answers: [check({ status: "installing" }), silent, silent, check({ current: "1.5.0", update_available: false })],
      steps: [1, 2, 2],
      texts: ["Installing…", "", ""],
      end: "done",
    },
    {
      name: "an answer with no update available is done",
      answers: [check({ current: "1.4.9", latest: "1.4.9", update_available: false })],
      steps: [],
      texts: [],
      end: "done",
    },
    {
      name: "a manifest that could not be read is not the end, whatever it says of availability",
      answers: [silent, check({ latest: "1.4.0", update_available: false, check_failed: true })],
      steps: [2, 2],
      texts: ["", ""],
      end: "going",
    },
    {
      name: "quiet answers before any silence never count",
      answers: Array.from({ length: 6 }, () => check()),
      steps: [0, 0, 0, 0, 0, 0],
      texts: ["", "", "", "", "", ""],
      end: "going",
    },
  ])("$name", ({ answers, steps, texts, end }) => {
    const { seen, last } = run(answers);
    expect(seen.map((s) => s.step)).toEqual(steps);
    expect(seen.map((s) => s.text)).toEqual(texts);
    expect(last?.kind).toBe(end);
  });

  it("five quiet answers after the silence: the update didn't apply; a silence in between starts the count again", () => {
    const quiet = check();
    expect(run([silent, quiet, quiet, quiet, quiet, quiet]).last).toEqual({
      kind: "notApplied",
      statusText: didNotApplyText("1.4.0"),
    });
    expect(run([silent, quiet, quiet, quiet, quiet, silent, quiet, quiet, quiet, quiet]).last?.kind).toBe("going");
    expect(
      run([silent, quiet, quiet, quiet, quiet, check({ status: "installing" }), quiet, quiet, quiet, quiet]).last?.kind,
    ).toBe("going");
  });

  it("the check that failed to read the manifest on the target version is done", () => {
    const { last } = run([
      silent,
      check({ current: "1.5.0", latest: "1.5.0", update_available: false, check_failed: true }),
    ]);
    expect(last?.kind).toBe("done");
  });

  it("never ends by itself within the round limit when the server stays away", () => {
    expect(run(Array.from({ length: pollLimit }, () => silent)).last?.kind).toBe("going");
  });
});

describe("disk usage", () => {
  it.each([
    [95, "red"],
    [91, "red"],
    [90, "yellow"],
    [80, "yellow"],
    [71, "yellow"],
    [70, "cyan"],
    [0, "cyan"],
  ] as const)("%i %% is %s", (percent, colour) => {
    expect(diskColour(percent)).toBe(colour);
  });

  it("is hidden without a disk total, and rounds the used share", () => {
    expect(diskUsage({ storage: {} })).toBeNull();
    expect(diskUsage({ storage: { disk_total_bytes: 0, disk_free_bytes: 0 } })).toBeNull();
    expect(diskUsage({ storage: { disk_total_bytes: 3, disk_free_bytes: 1 } })).toEqual({
      used: 2,
      free: 1,
      total: 3,
      percent: 67,
    });
  });
});

function fakeDashboard(answers: Record<string, (args: unknown) => unknown>) {
  const calls: string[] = [];
  setTransport({
    invoke: async (command, args) => {
      calls.push(command);
      const a = answers[command];
      return a ? a(args) : null;
    },
    subscribe: () => () => {},
  });
  return calls;
}
const flush = () => act(async () => {});

describe("dashboard page", () => {
  it("shows missing counters as 0, the unreachable manifest line, and no update block", async () => {
    fakeDashboard({
      admin_get_stats: () => ({ users: { active: 3 }, storage: { disk_total_bytes: 100, disk_free_bytes: 5 } }),
      admin_list_audit_log: () => ({ items: [], total: 0, page: 1, per_page: 10 }),
      check_server_update: () => ({
        current: "1.4.0",
        latest: "1.4.0",
        update_available: false,
        status: null,
        check_failed: true,
      }),
    });
    render(<AdminDashboard />);
    await flush();
    const users = screen.getByRole("region", { name: "Users" });
    expect(users.querySelector("[data-value]")?.textContent).toBe("3");
    expect(users.textContent).toContain("0 total, 0 admins");
    expect(screen.getByText(/Couldn't reach the update manifest \(server is on v\s*1\.4\.0\)\./)).toBeTruthy();
    expect(screen.getByRole("button", { name: "retry" })).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Server update" })).toBeNull();
    expect(screen.getByText("No recent activity")).toBeTruthy();
    expect(document.querySelector("[data-disk]")?.getAttribute("data-disk")).toBe("red");
  });

  it("a failed update check reaches the log in the core's own words", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      fakeDashboard({
        admin_get_stats: () => ({}),
        admin_list_audit_log: () => ({ items: [], total: 0, page: 1, per_page: 10 }),
        check_server_update: () => {
          throw { code: "FORBIDDEN", error: "Only server administrators may check" };
        },
      });
      render(<AdminDashboard />);
      await flush();
      expect(log.mock.calls).toEqual([["Checking for a server update:", "Only server administrators may check"]]);
      expect(screen.getByText("No recent activity")).toBeTruthy();
    } finally {
      log.mockRestore();
    }
  });

  it("a refused trigger says so and offers the update again", async () => {
    fakeDashboard({
      admin_get_stats: () => ({}),
      admin_list_audit_log: () => ({ items: [], total: 0, page: 1, per_page: 10 }),
      check_server_update: () => ({
        current: "1.4.0",
        latest: "1.5.0",
        update_available: true,
        status: null,
        check_failed: false,
      }),
      trigger_server_update: () => {
        throw { code: "SERVER_ERROR", error: "Updates are switched off" };
      },
    });
    render(<AdminDashboard />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    expect(screen.getByText("Restart the server now? (brief downtime for everyone)")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Confirm update" }));
    await flush();
    expect(screen.getByText(/^Update failed: .*Updates are switched off/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Update now" })).toBeTruthy();
  });

  it("a server away for every one of the rounds ends at the taking-longer text", async () => {
    vi.useFakeTimers();
    try {
      let triggered = false;
      const calls = fakeDashboard({
        admin_get_stats: () => ({}),
        admin_list_audit_log: () => ({ items: [], total: 0, page: 1, per_page: 10 }),
        check_server_update: () => {
          if (triggered) throw { code: "NETWORK_ERROR", error: "Connection refused" };
          return { current: "1.4.0", latest: "1.5.0", update_available: true, status: null, check_failed: false };
        },
        trigger_server_update: () => {
          triggered = true;
          return null;
        },
      });
      render(<AdminDashboard />);
      await flush();
      fireEvent.click(screen.getByRole("button", { name: "Update now" }));
      fireEvent.click(screen.getByRole("button", { name: "Confirm update" }));
      await flush();
      const checks = () => calls.filter((c) => c === "check_server_update").length;
      await act(() => vi.advanceTimersByTimeAsync(pollIntervalMs * (pollLimit - 1)));
      expect(checks()).toBe(pollLimit);
      expect(screen.queryByText(takingLongerText)).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(pollIntervalMs));
      expect(checks()).toBe(1 + pollLimit);
      expect(screen.getByText(takingLongerText)).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(pollIntervalMs * 10));
      expect(checks()).toBe(1 + pollLimit);
    } finally {
      vi.useRealTimers();
    }
  });
});
