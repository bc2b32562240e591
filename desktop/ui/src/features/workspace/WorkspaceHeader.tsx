// The header of the active tab: the sub-tab buttons on the left; on the
// right the Unreal toolbar, "Sync", "Status" and "More actions". What does
// not fit the window's width goes into the more-actions menu, the controls
// users reach for most staying in the header longest.
import { MoreHorizontal, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useFitRow } from "../../components/useFitRow";
import { headerButton, HeaderMenuItem, type HeaderAction } from "./headerActions";
import { syncBadge, syncTooltip } from "./transferTexts";
import { UnrealMenuBottom, UnrealMenuTop, UnrealToolbar, unrealActions } from "./unreal/UnrealToolbar";
import type { UnrealTools } from "./unreal/useUnrealTools";
import type { SubTab } from "./workspaceTab";

// Kept in the header longest first.
const keptLongest = ["stop", "sync", "status", "editor", "plugin", "compile", "package", "folder", "publish"];
const gap = 8;

interface Props {
  subTab: SubTab;
  pendingCount: number;
  onSubTab(sub: SubTab): void;
  unreal: UnrealTools;
  installingBinaries: boolean;
  pendingSync: number;
  busy: boolean;
  onSync(): void;
  onStatus(): void;
  onForceSync(): void;
  onPublishEditorBinaries(): void;
  publishBinariesDisabled: boolean;
}

export function WorkspaceHeader(props: Props) {
  const { unreal, pendingSync, busy } = props;
  const [moreOpen, setMoreOpen] = useState(false);
  const closeMenu = () => setMoreOpen(false);

  const sync: HeaderAction = {
    key: "sync",
    inline: (
      <button
        key="sync"
        type="button"
        data-fit="sync"
        title={syncTooltip(pendingSync)}
        disabled={busy}
        onClick={props.onSync}
        className={headerButton}
      >
        <RefreshCw aria-hidden className="h-4 w-4" />
        Sync
        {pendingSync > 0 && <SyncBadge count={pendingSync} />}
      </button>
    ),
    menu: {
      label: (
        <span className="flex items-center gap-1.5">Sync{pendingSync > 0 && <SyncBadge count={pendingSync} />}</span>
      ),
      title: syncTooltip(pendingSync),
      icon: <RefreshCw aria-hidden className="h-4 w-4" />,
      disabled: busy,
      run: props.onSync,
    },
  };
  const statusTitle = "Refresh server status (locks, other users' changes)";
  const status: HeaderAction = {
    key: "status",
    inline: (
      <button
        key="status"
        type="button"
        data-fit="status"
        title={statusTitle}
        disabled={busy}
        onClick={props.onStatus}
        className={headerButton}
      >
        <RefreshCw aria-hidden className={`h-4 w-4 ${busy ? "animate-spin" : ""}`} />
        Status
      </button>
    ),
    menu: {
      label: "Status",
      title: statusTitle,
      icon: <RefreshCw aria-hidden className={`h-4 w-4 ${busy ? "animate-spin" : ""}`} />,
      disabled: busy,
      run: props.onStatus,
    },
  };
  const toolbar = unrealActions(unreal, props.installingBinaries);
  const all = [...toolbar, sync, status];
  const present = new Set(all.map((a) => a.key));
  const { row, hidden } = useFitRow(
    keptLongest.filter((k) => present.has(k)),
    gap,
  );
  const shown = (a: HeaderAction) => !hidden.has(a.key);
  const putAway = all.filter((a) => hidden.has(a.key));

  // The menu closes on a press outside it and its button.
  const moreRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!moreOpen) return;
    const outside = (e: MouseEvent) => {
      if (!moreRef.current?.contains(e.target as Node)) setMoreOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [moreOpen]);

  return (
    <div className="flex items-center gap-2 border-b border-border-subtle px-3">
      <SubTabs subTab={props.subTab} pendingCount={props.pendingCount} onSubTab={props.onSubTab} />
      <div ref={row} className="flex min-w-0 flex-1 items-center justify-end gap-2 overflow-hidden py-1">
        <UnrealToolbar actions={toolbar.filter(shown)} />
        {shown(sync) && sync.inline}
        {shown(status) && status.inline}
      </div>
      <div ref={moreRef} className="relative shrink-0">
        <button
          type="button"
          title="More actions"
          aria-label="More actions"
          disabled={unreal.building && !unreal.project && putAway.length === 0}
          onClick={() => setMoreOpen((o) => !o)}
          className="rounded-md border border-border p-1.5 hover:bg-subtle disabled:opacity-50"
        >
          <MoreHorizontal aria-hidden className="h-4 w-4" />
        </button>
        {moreOpen && (
          <div
            role="menu"
            className="shadow-card absolute right-0 top-full z-40 mt-1 max-h-[calc(100vh-7rem)] w-56 overflow-y-auto rounded-md border border-border-subtle bg-surface py-1"
          >
            {putAway.map((a) => (
              <HeaderMenuItem key={a.key} action={a.menu} closeMenu={closeMenu} />
            ))}
            {putAway.length > 0 && <div role="separator" className="my-1 border-t border-border-subtle" />}
            <UnrealMenuTop
              tools={unreal}
              closeMenu={closeMenu}
              onPublishEditorBinaries={props.onPublishEditorBinaries}
              publishBinariesDisabled={props.publishBinariesDisabled}
            />
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                closeMenu();
                props.onForceSync();
              }}
              className="flex w-full flex-col px-3 py-1.5 text-left text-sm text-red-700 hover:bg-subtle dark:text-red-400"
            >
              Force Sync
              <span className="text-xs text-red-700 dark:text-red-500">overwrites local</span>
            </button>
            <UnrealMenuBottom tools={unreal} closeMenu={closeMenu} />
          </div>
        )}
      </div>
    </div>
  );
}

function SyncBadge({ count }: { count: number }) {
  return (
    <span data-testid="sync-badge" className="rounded-full bg-accent px-1.5 text-xs font-semibold text-inset">
      {syncBadge(count)}
    </span>
  );
}

const subTabNames: Record<SubTab, ReactNode> = { files: "Files", history: "History", pending: "Pending" };

function SubTabs({
  subTab,
  pendingCount,
  onSubTab,
}: {
  subTab: SubTab;
  pendingCount: number;
  onSubTab(sub: SubTab): void;
}) {
  return (
    <div className="flex shrink-0 items-center gap-2">
      {(["files", "history", "pending"] as const).map((sub) => (
        <button
          key={sub}
          type="button"
          data-subtab={sub}
          aria-pressed={subTab === sub}
          onClick={() => onSubTab(sub)}
          className={`flex items-center gap-1.5 whitespace-nowrap border-b-2 px-3 py-2 text-sm ${
            subTab === sub ? "border-accent text-ink-primary" : "border-transparent text-ink-secondary"
          }`}
        >
          {subTabNames[sub]}
          {sub === "pending" && pendingCount > 0 && (
            <span
              data-testid="pending-badge"
              className="rounded-full bg-orange-700 px-1.5 text-xs font-semibold text-white"
            >
              {pendingCount}
            </span>
          )}
        </button>
      ))}
    </div>
  );
}
