// The history dialog of a file or a folder: it loads and keeps its own
// entries and which commits are open; the screen only says what to show.
import { useEffect, useState } from "react";
import { call } from "../../commands";
import type { HistoryEntry, HistoryFile } from "../../commands/records";
import { folderHistory, historyLimit } from "./history";
import { DroppedForSwitch, logUnlessDropped, type RepoGate } from "./repoGate";
import { WorkspaceHistoryDialog } from "./WorkspaceHistoryDialog";
import { toggled } from "../../lib/toggled";

export interface HistoryTarget {
  path: string;
  isFolder: boolean;
  // The tab it was asked for; its commands go to that tab only.
  tabId: string | null;
  request: number;
}

async function loadHistory(gate: RepoGate, { path, isFolder, tabId }: HistoryTarget): Promise<HistoryEntry[]> {
  if (!tabId) throw new DroppedForSwitch();
  if (!isFolder) return gate.run(tabId, () => call("get_file_history", { path }));
  return folderHistory(await gate.run(tabId, () => call("get_repository_history", historyLimit)), path);
}

export function FileHistoryPanel({
  target,
  gate,
  ...actions
}: {
  target: HistoryTarget;
  gate: RepoGate;
  busy: boolean;
  downloadingRevision: boolean;
  onGetRevision(path: string, revision: number): void;
  onGetAll(hash: string, files: HistoryFile[]): void;
  onClose(): void;
}) {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    let live = true;
    loadHistory(gate, target)
      .then((found) => live && setEntries(found), logUnlessDropped("Failed to load history"))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [gate, target]);

  function toggle(hash: string) {
    setExpanded((old) => toggled(old, hash));
  }

  return (
    <WorkspaceHistoryDialog
      path={target.path}
      isFolder={target.isFolder}
      entries={entries}
      loading={loading}
      expanded={expanded}
      onToggle={toggle}
      {...actions}
    />
  );
}
