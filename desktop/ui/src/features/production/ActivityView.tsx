// What happens in one repository: counters, a 26-week calendar, the latest
// check-ins, the directories changed most and the paged commit history.
import { ChevronDown, ChevronRight, Filter, GitCommit, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  call,
  failureText,
  type ActivityDashboard,
  type CalendarEntry,
  type HeatmapEntry,
  type SimpleUserInfo,
  type TimelineResponse,
} from "../../commands";
import { Spinner } from "../../components/Spinner";
import { localDateTime } from "../../lib/format";
import {
  calendarCellLevel,
  calendarGrid,
  calendarTotal,
  dashboardReloadMs,
  heatBars,
  moreFilesText,
  pageCount,
  plural,
  relativeTime,
  timelinePageSize,
} from "./activityRules";

const levelColours = [
  "rgb(var(--bg-subtle))",
  "rgb(var(--accent) / 0.3)",
  "rgb(var(--accent) / 0.6)",
  "rgb(var(--accent))",
];

const panel = "rounded-lg border border-border-subtle bg-surface p-3";
const nullIfEmpty = (text: string) => (text === "" ? null : text);

export function ActivityView({ repoId }: { repoId: number }) {
  const [dashboard, setDashboard] = useState<ActivityDashboard | null>(null);
  const [heat, setHeat] = useState<HeatmapEntry[]>([]);
  const [calendar, setCalendar] = useState<CalendarEntry[]>([]);
  const [members, setMembers] = useState<SimpleUserInfo[]>([]);
  const [member, setMember] = useState<string | null>(null);
  const [dashboardError, setDashboardError] = useState("");
  const [timeline, setTimeline] = useState<TimelineResponse | null>(null);
  const [timelineLoading, setTimelineLoading] = useState(false);
  const [timelineError, setTimelineError] = useState("");
  const [page, setPage] = useState(1);
  const [userFilter, setUserFilter] = useState("");
  const [pathFilter, setPathFilter] = useState("");
  const [expanded, setExpanded] = useState<string | null>(null);
  const [firstLoad, setFirstLoad] = useState(true);
  // Answers to a read that a newer one replaced are dropped.
  const timelineRead = useRef(0);
  const calendarRead = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadDashboard = useCallback(async () => {
    try {
      const [d, h] = await Promise.all([call("get_activity_dashboard", { repoId }), call("get_heatmap", { repoId })]);
      if (!alive.current) return;
      setDashboard(d);
      setHeat(h);
      setDashboardError("");
      call("list_users_simple", { repoId }).then(
        (u) => alive.current && setMembers(u),
        () => alive.current && setMembers([]),
      );
    } catch (e) {
      if (alive.current) setDashboardError(failureText(e));
    }
  }, [repoId]);

  const filters = useRef({ page, userFilter, pathFilter });
  filters.current = { page, userFilter, pathFilter };
  const loadTimeline = useCallback(async () => {
    const mine = ++timelineRead.current;
    const f = filters.current;
    setTimelineLoading(true);
    try {
      const t = await call("get_timeline", {
        repoId,
        user: nullIfEmpty(f.userFilter),
        pathPrefix: nullIfEmpty(f.pathFilter),
        page: f.page,
        pageSize: timelinePageSize,
      });
      if (!alive.current || mine !== timelineRead.current) return;
      setTimeline(t);
      setTimelineError("");
    } catch (e) {
      if (alive.current && mine === timelineRead.current) setTimelineError(failureText(e));
    } finally {
      if (alive.current && mine === timelineRead.current) setTimelineLoading(false);
    }
  }, [repoId]);

  const loadCalendar = useCallback(
    async (who: string | null) => {
      const mine = ++calendarRead.current;
      const list = await call("get_activity_calendar", { repoId, user: who }).catch(() => []);
      if (alive.current && mine === calendarRead.current) setCalendar(list);
    },
    [repoId],
  );

  useEffect(() => {
    void Promise.all([loadDashboard(), loadTimeline()]).then(() => alive.current && setFirstLoad(false));
    const timer = window.setInterval(() => void loadDashboard(), dashboardReloadMs);
    return () => window.clearInterval(timer);
  }, [loadDashboard, loadTimeline]);

  useEffect(() => {
    void loadCalendar(member);
  }, [loadCalendar, member]);

  // After the first load, a new page or filter reads the history again.
  const started = useRef(false);
  useEffect(() => {
    if (!started.current) {
      started.current = true;
      return;
    }
    void loadTimeline();
  }, [page, userFilter, pathFilter, loadTimeline]);

  if (firstLoad) {
    return (
      <div role="status" aria-label="Loading" className="flex justify-center p-8">
        <Spinner className="h-6 w-6 text-accent" />
      </div>
    );
  }

  const grid = calendarGrid(new Date(), calendar);
  const total = calendarTotal(calendar);
  const pages = timeline ? pageCount(timeline.total, timeline.page_size) : 0;
  const now = Date.now();

  return (
    <div className="space-y-4 p-4">
      <div className="flex items-center gap-2">
        <h2 className="font-display text-lg font-semibold text-ink-primary">Activity</h2>
        <button
          type="button"
          title="Refresh"
          onClick={() => {
            void loadCalendar(member);
            void loadDashboard();
            void loadTimeline();
          }}
          className="rounded p-1 text-ink-secondary hover:bg-subtle"
        >
          <RefreshCw aria-hidden className="h-4 w-4" />
        </button>
      </div>
      {dashboardError && (
        <div role="alert" data-testid="dashboard-error" className="rounded-md bg-danger/15 p-2 text-sm text-danger">
          {dashboardError}
        </div>
      )}
      {dashboard && (
        <>
          <div className="grid grid-cols-3 gap-3">
            {[
              ["Active Users", dashboard.active_users.length],
              ["Checkins (24h)", dashboard.recent_checkins.length],
              ["Active Locks", dashboard.active_locks.length],
            ].map(([label, n]) => (
              <div key={label} className={panel} data-counter={label}>
                <div className="text-xs text-ink-tertiary">{label}</div>
                <div className="text-2xl font-semibold text-ink-primary">{n}</div>
              </div>
            ))}
          </div>
          <div className={panel}>
            <div className="mb-2 flex items-center">
              <h3 className="text-sm font-semibold text-ink-primary">Activity calendar - {member ?? "team"}</h3>
              <span data-testid="calendar-total" className="ml-auto text-xs text-ink-tertiary">
                {plural(total, "commit")} · last 6 months
              </span>
            </div>
            <div className="flex gap-3">
              {/* Each member keeps a row's height; the list scrolls, however long. */}
              <div className="flex max-h-40 w-32 shrink-0 flex-col overflow-y-auto text-xs">
                {[null, ...members.map((m) => m.username)].map((who) => (
                  <button
                    key={who ?? ""}
                    type="button"
                    aria-pressed={member === who}
                    onClick={() => setMember(who)}
                    className={`shrink-0 truncate rounded px-2 py-0.5 text-left ${member === who ? "text-accent" : "text-ink-secondary"}`}
                  >
                    {who ?? "Everyone"}
                  </button>
                ))}
              </div>
              <div>
                <div className="relative mb-1 h-3 text-[10px] text-ink-tertiary">
                  {grid.months.map((m) => (
                    <span key={m.week} className="absolute" style={{ left: m.week * 16 }}>
                      {m.label}
                    </span>
                  ))}
                </div>
                <div className="flex gap-1">
                  {grid.weeks.map((week, w) => (
                    <div key={w} className="flex flex-col gap-1">
                      {week.map((cell) => (
                        <div
                          key={cell.key}
                          data-day={cell.key}
                          title={cell.future ? undefined : `${cell.key}: ${plural(cell.count, "commit")}`}
                          style={{
                            background: levelColours[calendarCellLevel(cell.count)],
                            visibility: cell.future ? "hidden" : "visible",
                          }}
                          className="h-3 w-3 rounded-sm"
                        />
                      ))}
                    </div>
                  ))}
                </div>
                <div className="mt-1 flex items-center gap-1 text-[10px] text-ink-tertiary">
                  Less
                  {levelColours.map((c) => (
                    <span key={c} style={{ background: c }} className="h-3 w-3 rounded-sm" />
                  ))}
                  More
                </div>
              </div>
            </div>
          </div>
          <div className="grid grid-cols-2 gap-3">
            <div className={panel}>
              <h3 className="mb-2 text-sm font-semibold text-ink-primary">Recent Checkins</h3>
              <div className="max-h-64 space-y-2 overflow-y-auto">
                {dashboard.recent_checkins.length === 0 && (
                  <p className="text-xs text-ink-tertiary">No checkins in the last 24h</p>
                )}
                {dashboard.recent_checkins.map((c) => (
                  <div key={c.commit_hash} className="text-xs">
                    <div className="flex justify-between text-ink-primary">
                      <span>{c.username}</span>
                      <span className="text-ink-tertiary">{relativeTime(c.created_at, now)}</span>
                    </div>
                    <div className="truncate text-ink-secondary">
                      {c.file_count} files{c.message ? ` - ${c.message}` : ""}
                    </div>
                  </div>
                ))}
              </div>
            </div>
            <div className={panel}>
              <h3 className="mb-2 text-sm font-semibold text-ink-primary">Most Modified Directories</h3>
              <div className="max-h-64 space-y-1 overflow-y-auto">
                {heat.length === 0 && <p className="text-xs text-ink-tertiary">No data</p>}
                {heatBars(heat).map(({ entry, percent }) => (
                  <div key={entry.path_prefix} className="text-xs">
                    <div className="flex justify-between text-ink-primary">
                      <span className="truncate font-mono">{entry.path_prefix}</span>
                      <span>{entry.change_count}</span>
                    </div>
                    <div className="h-1 rounded bg-subtle">
                      <div className="h-1 rounded bg-accent" style={{ width: `${percent}%` }} />
                    </div>
                  </div>
                ))}
              </div>
            </div>
          </div>
        </>
      )}
      <hr className="border-border-subtle" />
      <div className="flex items-center gap-2">
        <h3 className="text-sm font-semibold text-ink-primary">Commit History</h3>
        <Filter aria-hidden className="ml-auto h-3.5 w-3.5 text-ink-tertiary" />
        <input
          placeholder="Filter by user..."
          value={userFilter}
          onChange={(e) => {
            setUserFilter(e.target.value);
            setPage(1);
          }}
          className="w-36 rounded border border-border-subtle bg-base px-2 py-0.5 text-xs text-ink-primary"
        />
        <input
          placeholder="Filter by path..."
          value={pathFilter}
          onChange={(e) => {
            setPathFilter(e.target.value);
            setPage(1);
          }}
          className="w-36 rounded border border-border-subtle bg-base px-2 py-0.5 text-xs text-ink-primary"
        />
        {timeline && <span className="text-xs text-ink-tertiary">{timeline.total} commits</span>}
      </div>
      {timelineError && (
        <div role="alert" className="rounded-md bg-danger/15 p-2 text-sm text-danger">
          {timelineError}
        </div>
      )}
      {timelineLoading ? (
        <div className="flex justify-center p-4">
          <Spinner className="h-5 w-5 text-accent" />
        </div>
      ) : !timeline || timeline.commits.length === 0 ? (
        <p className="text-sm text-ink-tertiary">No commits found</p>
      ) : (
        <div className="space-y-2 border-l border-border-subtle pl-4">
          {timeline.commits.map((c) => {
            const open = expanded === c.commit_hash;
            const files = c.files ?? [];
            const more = moreFilesText(c.file_count, files.length);
            return (
              <button
                key={c.commit_hash}
                type="button"
                data-commit={c.commit_hash}
                onClick={() => setExpanded(open ? null : c.commit_hash)}
                className="block w-full rounded-md border border-border-subtle bg-surface p-2 text-left text-xs"
              >
                <div className="flex items-center gap-2 text-ink-primary">
                  {open ? (
                    <ChevronDown aria-hidden className="h-3 w-3" />
                  ) : (
                    <ChevronRight aria-hidden className="h-3 w-3" />
                  )}
                  <GitCommit aria-hidden className="h-3 w-3 text-accent" />
                  <span>{c.username}</span>
                  <span className="font-mono text-ink-tertiary">{c.commit_hash.slice(0, 8)}</span>
                  <span className="ml-auto text-ink-tertiary">{localDateTime(new Date(c.created_at))}</span>
                </div>
                <div className="mt-1 text-ink-secondary">{c.message || `${c.file_count} files`}</div>
                {open && files.length > 0 && (
                  <div className="mt-1 font-mono text-ink-tertiary">
                    {files.map((f) => (
                      <div key={f}>{f}</div>
                    ))}
                    {more && <div>{more}</div>}
                  </div>
                )}
              </button>
            );
          })}
        </div>
      )}
      {pages > 1 && (
        <div className="flex items-center justify-center gap-3 text-xs">
          <button type="button" disabled={page <= 1} onClick={() => setPage(Math.max(1, page - 1))}>
            Prev
          </button>
          <span>
            Page {page} of {pages}
          </span>
          <button type="button" disabled={page >= pages} onClick={() => setPage(Math.min(pages, page + 1))}>
            Next
          </button>
        </div>
      )}
    </div>
  );
}
