// The state of one workspace tab and the tab bar's view of it.
import type {
  Changelist,
  FileStatus,
  HistoryEntry,
  LockRecord,
  UnrealProjectInfo,
  WorkspaceRecord,
} from "../../commands/records";
import type { TabEntry } from "../../components/WorkspaceTabBar";
import { accountColor } from "../../lib/accountColor";
import { isPendingFile } from "../../lib/workspace";

export type SubTab = "files" | "history" | "pending";

export interface Outcome {
  type: "success" | "error";
  text: string;
}

export interface WorkspaceTab {
  repo: WorkspaceRecord;
  files: FileStatus[];
  locks: LockRecord[];
  historyEntries: HistoryEntry[];
  deletedPaths: ReadonlySet<string>;
  dismissedPaths: ReadonlySet<string>;
  changelists: Changelist[];
  activeSubTab: SubTab;
  isLoading: boolean;
  isSyncingServer: boolean;
  isLoadingHistory: boolean;
  historyError: string;
  checkinResult: Outcome | null;
  dataLoaded: boolean;
  folderMissing: boolean;
  // The tab's Unreal project; null when none was detected or detection failed.
  unrealProject: UnrealProjectInfo | null;
}

export const newTab = (repo: WorkspaceRecord): WorkspaceTab => ({
  repo,
  files: [],
  locks: [],
  historyEntries: [],
  deletedPaths: new Set(),
  dismissedPaths: new Set(),
  changelists: [],
  activeSubTab: "files",
  isLoading: false,
  isSyncingServer: false,
  isLoadingHistory: false,
  historyError: "",
  checkinResult: null,
  dataLoaded: false,
  folderMissing: false,
  unrealProject: null,
});

export const displayName = (repo: WorkspaceRecord) => repo.workspace_name || repo.name;

export const pendingFiles = (tab: WorkspaceTab) => tab.files.filter((f) => isPendingFile(f, tab));

// How many of a tab's files are pending, worked out again only when its files
// or marks change: the tab bar and the sub-tab badge ask on every change of
// any tab, and a workspace may hold 100,000 files.
export function pendingCounter(): (tab: WorkspaceTab) => number {
  const known = new WeakMap<readonly unknown[], { marks: PendingMarksOf; count: number }>();
  return (tab) => {
    const kept = known.get(tab.files);
    if (kept && kept.marks.deletedPaths === tab.deletedPaths && kept.marks.dismissedPaths === tab.dismissedPaths)
      return kept.count;
    let count = 0;
    for (const f of tab.files) if (isPendingFile(f, tab)) count++;
    known.set(tab.files, { marks: { deletedPaths: tab.deletedPaths, dismissedPaths: tab.dismissedPaths }, count });
    return count;
  };
}
type PendingMarksOf = Pick<WorkspaceTab, "deletedPaths" | "dismissedPaths">;

// "{user} @ {server_url}", the user being the key's part after its last "|".
export function accountTitle(repo: WorkspaceRecord): string {
  const key = repo.account_key ?? "";
  const user = key.slice(key.lastIndexOf("|") + 1);
  return `${user} @ ${repo.server_url}`;
}

// `pendingCount` may answer from a cache: a listing of 100,000 files takes
// a while to count, and the tabs change far more often than their files.
export function tabEntries(
  order: readonly string[],
  tabs: Readonly<Record<string, WorkspaceTab>>,
  uploadingWorkspace: string | null,
  pendingCount: (tab: WorkspaceTab) => number = (tab) => pendingFiles(tab).length,
): TabEntry[] {
  const keys = new Set(order.map((id) => tabs[id]?.repo.account_key ?? "").filter((k) => k !== ""));
  const manyAccounts = keys.size > 1;
  return order.map((id) => {
    const tab = tabs[id];
    const entry: TabEntry = {
      id,
      name: tab ? displayName(tab.repo) : "",
      pendingCount: tab ? pendingCount(tab) : 0,
      isUploading: uploadingWorkspace === id,
    };
    if (tab && manyAccounts && tab.repo.account_key) {
      entry.accountColor = accountColor(tab.repo.account_key);
      entry.accountTitle = accountTitle(tab.repo);
    }
    return entry;
  });
}

// After a check-in: deleted files leave the list, uploaded ones are synced.
export function afterCheckin(
  tab: WorkspaceTab,
  uploaded: readonly string[],
  deleted: readonly string[],
): Partial<WorkspaceTab> {
  const gone = new Set(deleted);
  const sent = new Set(uploaded);
  const files = tab.files
    .filter((f) => !gone.has(f.path))
    .map((f) =>
      sent.has(f.path) ? { ...f, is_locked: false, locked_by: null, status: "tracked", sync_status: "synced" } : f,
    );
  let deletedPaths = tab.deletedPaths;
  if (gone.size > 0) deletedPaths = new Set([...tab.deletedPaths].filter((p) => !gone.has(p)));
  return { files, deletedPaths };
}

export function markFiles(files: FileStatus[], paths: readonly string[], change: Partial<FileStatus>): FileStatus[] {
  const set = new Set(paths);
  return files.map((f) => (set.has(f.path) ? { ...f, ...change } : f));
}
