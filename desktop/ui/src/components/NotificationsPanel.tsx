// The bell of the file list's toolbar: the unread count, kept current, and
// a drop-down of the unread notifications.
import { Bell, Check } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../commands";
import type { NotificationInfo } from "../commands/records";
import { formatAge } from "../lib/format";
import { logFailure } from "../lib/log";

export const unreadCountEveryMs = 30_000;
const listArgs = { limit: 20, unreadOnly: true };

export const badgeText = (count: number) => (count > 9 ? "9+" : String(count));

export function NotificationsPanel() {
  const [count, setCount] = useState(0);
  const [items, setItems] = useState<NotificationInfo[]>([]);
  const [open, setOpen] = useState(false);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    const ask = () =>
      call("unread_notification_count")
        .then((r) => live && typeof r?.count === "number" && setCount(r.count))
        .catch((e) => logFailure("Unread notification count", e));
    void ask();
    const timer = setInterval(ask, unreadCountEveryMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (!panel.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const toggle = () => {
    const opening = !open;
    setOpen(opening);
    if (opening)
      call("list_notifications", listArgs)
        .then(setItems)
        .catch((e) => logFailure("Notifications", e));
  };

  const markRead = useCallback(async (ids: number[]) => {
    if (ids.length === 0) return;
    try {
      await call("mark_notifications_read", { notificationIds: ids });
    } catch {
      return;
    }
    const gone = new Set(ids);
    setItems((old) => old.filter((n) => !gone.has(n.id)));
    setCount((c) => Math.max(0, c - ids.length));
  }, []);

  return (
    <div ref={panel} className="relative">
      <button
        type="button"
        title="Notifications"
        aria-label="Notifications"
        aria-expanded={open}
        onClick={toggle}
        className="relative rounded p-1 hover:bg-subtle"
      >
        <Bell aria-hidden className="h-4 w-4" />
        {count > 0 && (
          <span
            data-testid="notification-badge"
            className="absolute -right-1 -top-1 flex h-4 min-w-4 items-center justify-center rounded-full bg-red-600 px-1 text-[10px] font-semibold text-white"
          >
            {badgeText(count)}
          </span>
        )}
      </button>
      {open && (
        <div
          data-testid="notifications"
          className="shadow-card absolute right-0 top-full z-40 mt-1 w-80 rounded-md border border-border-subtle bg-surface"
        >
          <div className="flex items-center justify-between border-b border-border-subtle px-3 py-2 text-sm font-semibold">
            Notifications
            {items.length > 0 && (
              <button
                type="button"
                onClick={() => void markRead(items.map((n) => n.id))}
                className="text-xs font-normal text-accent hover:underline"
              >
                Mark all read
              </button>
            )}
          </div>
          <div className="max-h-64 overflow-y-auto">
            {items.length === 0 ? (
              <p className="px-3 py-4 text-center text-sm text-ink-secondary">No unread notifications</p>
            ) : (
              items.map((n) => (
                <div key={n.id} data-notification={n.id} className="flex items-start gap-2 px-3 py-2 hover:bg-subtle">
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-sm">{n.message}</div>
                    <div className="text-xs text-ink-tertiary">
                      {n.event_type} · {formatAge(n.created_at)}
                    </div>
                  </div>
                  <button
                    type="button"
                    title="Mark read"
                    aria-label="Mark read"
                    onClick={() => void markRead([n.id])}
                    className="rounded p-1 hover:bg-base"
                  >
                    <Check aria-hidden className="h-4 w-4" />
                  </button>
                </div>
              ))
            )}
          </div>
        </div>
      )}
    </div>
  );
}
