// The dashboard's rules that need no screen: following a server update one
// answer at a time, the disk bar and the cards' numbers.
import type { ServerStats, ServerUpdateCheck } from "../../commands/records";

export const updateSteps = ["Preparing", "Installing", "Restarting", "Done"] as const;
export const doneStep = 3;
export const pollIntervalMs = 2000;
export const pollLimit = 180;
export const doneHoldMs = 1800;

export const takingLongerText =
  "Update is taking longer than expected - check journalctl -u quarvane-server-update.service on the server.";
export const didNotApplyText = (current: string) =>
  `Update didn't apply - the server is back on ${current}. Check journalctl -u quarvane-server-update.service.`;

// What one poll remembers for the next: the highest step reached, whether
// the server has been silent since the update started (its restart), and how
// many answers in a row came back after that without a status.
export interface FollowState {
  step: number;
  sawSilence: boolean;
  quietAnswers: number;
}
export const followStart = (step = 0): FollowState => ({ step, sawSilence: false, quietAnswers: 0 });

export type PollAnswer = { ok: true; check: ServerUpdateCheck } | { ok: false };

export type FollowOutcome =
  | { kind: "going"; state: FollowState; statusText: string }
  | { kind: "done"; state: FollowState; check: ServerUpdateCheck }
  | { kind: "notApplied"; statusText: string };

// Whether an answer shows the server on the new version. A check that could
// not read the published manifest reports no update available only because
// it compared the server with itself: that says nothing about the update.
export function updateLanded(check: ServerUpdateCheck, target: string): boolean {
  if (check.current === target) return true;
  return !check.update_available && !check.check_failed;
}

const forward = (state: FollowState, step: number) => Math.max(state.step, step);

function statusLine(status: string): string {
  return `${status.charAt(0).toUpperCase()}${status.slice(1)}…`;
}

// One round of following an update towards `target`.
export function followStep(state: FollowState, answer: PollAnswer, target: string): FollowOutcome {
  if (!answer.ok) {
    // A server that does not answer is restarting, not failing.
    return { kind: "going", state: { step: forward(state, 2), sawSilence: true, quietAnswers: 0 }, statusText: "" };
  }
  const { check } = answer;
  if (updateLanded(check, target)) {
    return { kind: "done", state: { ...state, step: doneStep }, check };
  }
  if (check.status) {
    const step = /install/i.test(check.status) ? 1 : 0;
    return {
      kind: "going",
      state: { ...state, step: forward(state, step), quietAnswers: 0 },
      statusText: statusLine(check.status),
    };
  }
  if (state.sawSilence) {
    const quietAnswers = state.quietAnswers + 1;
    if (quietAnswers >= 5) return { kind: "notApplied", statusText: didNotApplyText(check.current) };
    return { kind: "going", state: { ...state, quietAnswers }, statusText: "" };
  }
  return { kind: "going", state, statusText: "" };
}

// An update already under way on the server when the page opens.
export const updateUnderWay = (check: ServerUpdateCheck) => Boolean(check.status) && check.update_available;

export type DiskColour = "red" | "yellow" | "cyan";
export const diskColour = (percent: number): DiskColour => (percent > 90 ? "red" : percent > 70 ? "yellow" : "cyan");

export interface DiskUsage {
  used: number;
  free: number;
  total: number;
  percent: number;
}
// None when the server does not report its disk.
export function diskUsage(stats: ServerStats): DiskUsage | null {
  const total = num(stats.storage?.disk_total_bytes);
  if (!(total > 0)) return null;
  const free = num(stats.storage?.disk_free_bytes);
  const used = total - free;
  return { used, free, total, percent: Math.round((used / total) * 100) };
}

// A counter as the cards show it: 0 for anything missing or not a number.
export function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}
