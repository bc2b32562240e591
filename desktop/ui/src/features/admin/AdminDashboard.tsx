import {
  ArrowUpCircle,
  Check,
  Circle,
  Database,
  FileStack,
  HardDrive,
  Lock,
  Users,
  type LucideIcon,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { call, failureText, type ServerStats, type ServerUpdateCheck } from "../../commands";
import { Spinner } from "../../components/Spinner";
import { formatBytes, formatDateTime } from "../../lib/format";
import { logFailure } from "../../lib/log";
import { PageSpinner } from "./adminForm";
import {
  diskColour,
  diskUsage,
  doneHoldMs,
  doneStep,
  followStart,
  followStep,
  num,
  pollIntervalMs,
  pollLimit,
  takingLongerText,
  updateSteps,
  updateUnderWay,
  type PollAnswer,
} from "./dashboard";
import { useRecentActivity } from "./api/audit";
import { useServerStats } from "./api/server";

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const linkButton = "text-accent underline disabled:opacity-50";

export function AdminDashboard() {
  const stats = useServerStats();
  const recent = useRecentActivity();
  const [update, setUpdate] = useState<ServerUpdateCheck | null>(null);
  const [checking, setChecking] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [step, setStep] = useState(0);
  const [statusText, setStatusText] = useState("");
  // Outside the drawn state: a closed page stops its work, and one poll at
  // a time follows the update.
  const closed = useRef(false);
  const polling = useRef(false);
  const reloadStats = stats.reload;
  const reloadRecent = recent.reload;
  const loadCounters = useCallback(() => {
    void reloadStats();
    void reloadRecent();
  }, [reloadStats, reloadRecent]);

  const follow = useCallback(
    async (target: string) => {
      if (polling.current) return;
      polling.current = true;
      setUpdating(true);
      let state = followStart();
      for (let round = 0; round < pollLimit; round++) {
        await wait(pollIntervalMs);
        if (closed.current) {
          polling.current = false;
          return;
        }
        let answer: PollAnswer;
        try {
          answer = { ok: true, check: await call("check_server_update") };
        } catch {
          answer = { ok: false };
        }
        if (closed.current) {
          polling.current = false;
          return;
        }
        const outcome = followStep(state, answer, target);
        if (outcome.kind === "done") {
          setStep(doneStep);
          setStatusText("");
          await wait(doneHoldMs);
          polling.current = false;
          if (closed.current) return;
          setUpdate(outcome.check);
          setUpdating(false);
          loadCounters();
          return;
        }
        if (outcome.kind === "notApplied") {
          setUpdating(false);
          setStatusText(outcome.statusText);
          polling.current = false;
          return;
        }
        state = outcome.state;
        setStep(state.step);
        setStatusText(outcome.statusText);
      }
      polling.current = false;
      if (closed.current) return;
      setUpdating(false);
      setStatusText(takingLongerText);
    },
    [loadCounters],
  );

  const checkUpdate = useCallback(async () => {
    setChecking(true);
    try {
      const check = await call("check_server_update");
      if (closed.current) return;
      setUpdate(check);
      if (updateUnderWay(check)) void follow(check.latest);
    } catch (e) {
      logFailure("Checking for a server update", e);
      if (!closed.current) setUpdate(null);
    } finally {
      if (!closed.current) setChecking(false);
    }
  }, [follow]);

  useEffect(() => {
    closed.current = false;
    void checkUpdate();
    return () => {
      closed.current = true;
    };
  }, [checkUpdate]);

  async function startUpdate() {
    if (!update) return;
    const target = update.latest;
    setConfirming(false);
    setUpdating(true);
    setStep(0);
    setStatusText("");
    try {
      await call("trigger_server_update");
    } catch (e) {
      setStatusText(`Update failed: ${failureText(e)}`);
      setUpdating(false);
      return;
    }
    void follow(target);
  }

  const error = stats.error || recent.error;
  if (stats.loading || recent.loading) return <PageSpinner />;
  if (error)
    return (
      <p role="alert" className="text-sm text-danger">
        {error}
      </p>
    );

  return (
    <div className="space-y-4">
      {update?.update_available && (
        <section
          aria-label="Server update"
          className="flex gap-3 rounded-lg border border-warning/40 bg-warning/10 p-4 text-sm"
        >
          <ArrowUpCircle aria-hidden className="h-5 w-5 shrink-0 text-warning" />
          <div className="flex-1 space-y-2">
            <div>
              <p className="font-semibold">Server update available - {update.latest}</p>
              <p className="text-ink-secondary">This server is running {update.current}.</p>
            </div>
            {!updating && !confirming && (
              <button
                type="button"
                className="rounded-md bg-accent px-3 py-1.5 font-semibold text-inset"
                onClick={() => {
                  setConfirming(true);
                  setStatusText("");
                }}
              >
                Update now
              </button>
            )}
            {confirming && (
              <div className="flex flex-wrap items-center gap-2">
                <span>Restart the server now? (brief downtime for everyone)</span>
                <button
                  type="button"
                  className="rounded-md bg-accent px-3 py-1.5 font-semibold text-inset"
                  onClick={() => void startUpdate()}
                >
                  Confirm update
                </button>
                <button
                  type="button"
                  className="rounded-md px-3 py-1.5 hover:bg-subtle"
                  onClick={() => setConfirming(false)}
                >
                  Cancel
                </button>
              </div>
            )}
            {updating && <Stepper step={step} statusText={statusText} />}
            {!updating && statusText && <p className="text-danger">{statusText}</p>}
            <details>
              <summary className="cursor-pointer text-ink-secondary">Or update manually on the server host</summary>
              <pre className="mt-2 rounded bg-subtle p-2 font-mono text-xs">
                sudo apt update && sudo apt install --only-upgrade quarvane-server
              </pre>
            </details>
          </div>
        </section>
      )}
      {update && !update.update_available && !update.check_failed && (
        <p className="flex items-center gap-1 text-sm text-ink-secondary">
          <Check aria-hidden className="h-4 w-4 text-success" /> Server v{update.current}, up to date
          <button type="button" className={linkButton} disabled={checking} onClick={() => void checkUpdate()}>
            {checking ? "checking…" : "check again"}
          </button>
        </p>
      )}
      {update?.check_failed && (
        <p className="flex items-center gap-1 text-sm text-ink-secondary">
          <Circle aria-hidden className="h-4 w-4 text-warning" /> Couldn't reach the update manifest (server is on v
          {update.current}).
          <button type="button" className={linkButton} disabled={checking} onClick={() => void checkUpdate()}>
            {checking ? "checking…" : "retry"}
          </button>
        </p>
      )}
      {stats.data && <StatCards stats={stats.data} />}
      <section className="rounded-lg border border-border-subtle bg-surface">
        <h2 className="border-b border-border-subtle px-4 py-3 text-base font-semibold">Recent Activity</h2>
        {(recent.data?.items ?? []).length === 0 ? (
          <p className="p-4 text-sm text-ink-tertiary">No recent activity</p>
        ) : (
          <ul className="divide-y divide-border-subtle text-sm">
            {recent.data!.items.map((entry) => (
              <li key={entry.id} className="flex gap-2 px-4 py-2">
                <span className="font-medium text-ink-primary">{entry.username ?? "System"}</span>
                <span className="text-ink-secondary">{entry.action}</span>
                <span className="text-ink-tertiary">{entry.entity_type}</span>
                <span className="ml-auto text-ink-tertiary">{formatDateTime(entry.created_at)}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

function Stepper({ step, statusText }: { step: number; statusText: string }) {
  return (
    <div>
      <ol aria-label="Update steps" className="flex items-center gap-2">
        {updateSteps.map((label, i) => {
          const done = i < step || step === doneStep;
          const current = i === step && step < doneStep;
          return (
            <li
              key={label}
              data-state={done ? "done" : current ? "current" : "pending"}
              className="flex items-center gap-2"
            >
              {done ? (
                <Check aria-hidden className="h-4 w-4 text-success" />
              ) : current ? (
                <Spinner className="h-4 w-4 text-accent" />
              ) : (
                <Circle aria-hidden className="h-4 w-4 text-ink-tertiary" />
              )}
              <span className={done || current ? "text-ink-primary" : "text-ink-tertiary"}>{label}</span>
              {i < updateSteps.length - 1 && (
                <span aria-hidden className={`h-px w-6 ${done ? "bg-success" : "bg-border"}`} />
              )}
            </li>
          );
        })}
      </ol>
      {statusText && <p className="mt-1 text-xs text-ink-tertiary">{statusText}</p>}
    </div>
  );
}

interface Card {
  label: string;
  icon: LucideIcon;
  hue: string;
  value: string;
  detail: string;
}

const barColour = { red: "bg-red-500", yellow: "bg-yellow-500", cyan: "bg-cyan-500" } as const;

function StatCards({ stats }: { stats: ServerStats }) {
  const { users, repositories, files, locks, storage } = stats;
  const cards: Card[] = [
    {
      label: "Users",
      icon: Users,
      hue: "text-blue-500",
      value: String(num(users?.active)),
      detail: `${num(users?.total)} total, ${num(users?.admins)} admins`,
    },
    {
      label: "Repositories",
      icon: Database,
      hue: "text-green-500",
      value: String(num(repositories?.active)),
      detail: `${num(repositories?.total)} total`,
    },
    {
      label: "Files",
      icon: FileStack,
      hue: "text-purple-500",
      value: String(num(files?.total)),
      detail: `${num(files?.with_revisions)} with revisions`,
    },
    {
      label: "Active Locks",
      icon: Lock,
      hue: "text-orange-500",
      value: String(num(locks?.active)),
      detail: `${num(locks?.expired_today)} expired today`,
    },
    {
      label: "Storage",
      icon: HardDrive,
      hue: "text-cyan-500",
      value: formatBytes(num(storage?.total_size_bytes)),
      detail: `${num(storage?.total_chunks)} chunks, ${formatBytes(num(storage?.deduplicated_bytes))} compressed`,
    },
  ];
  const disk = diskUsage(stats);
  return (
    <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
      {cards.map((c) => (
        <section key={c.label} aria-label={c.label} className="rounded-lg border border-border-subtle bg-surface p-4">
          <div className="flex items-center gap-2 text-sm text-ink-secondary">
            <c.icon aria-hidden className={`h-4 w-4 ${c.hue}`} />
            {c.label}
          </div>
          <p data-value className="mt-2 text-2xl font-semibold">
            {c.value}
          </p>
          <p className="text-xs text-ink-tertiary">{c.detail}</p>
          {c.label === "Storage" && disk && (
            <div className="mt-3 text-xs">
              <div className="flex justify-between text-ink-secondary">
                <span>{formatBytes(disk.used)} used</span>
                <span>{formatBytes(disk.free)} free</span>
              </div>
              <div className="mt-1 h-2 overflow-hidden rounded bg-subtle">
                <div
                  data-disk={diskColour(disk.percent)}
                  className={`h-full ${barColour[diskColour(disk.percent)]}`}
                  style={{ width: `${Math.min(100, Math.max(0, disk.percent))}%` }}
                />
              </div>
              <p className="mt-1 text-right text-ink-tertiary">
                {disk.percent}% of {formatBytes(disk.total)}
              </p>
            </div>
          )}
        </section>
      ))}
    </div>
  );
}
