// The active tab's toolbar: the sub-tabs, the Unreal tools, "Sync" with the
// count of files the server has for it, "Status" and force sync.
import { shownAlready } from "../../lib/log";
import type { EditorBinaries } from "./binaries/useEditorBinaries";
import { usePendingSync } from "./api/pendingSync";
import type { TabAccess } from "./openTabs";
import type { RepoGate } from "./repoGate";
import type { UnrealTools } from "./unreal/useUnrealTools";
import { WorkspaceHeader } from "./WorkspaceHeader";
import type { SubTab, WorkspaceTab } from "./workspaceTab";

interface Props {
  gate: RepoGate;
  tabId: string;
  tab: WorkspaceTab;
  countPending(tab: WorkspaceTab): number;
  // Grows with each refresh of the tab from the server.
  refreshed: number;
  unreal: UnrealTools;
  binaries: EditorBinaries;
  patchTab: TabAccess["patchTab"];
  onRefresh(): Promise<void>;
  onSync(): Promise<void>;
  onStatus(): void;
  onForceSync(): void;
}

export function WorkspaceToolbar({ gate, tabId, tab, refreshed, binaries, onSync, ...rest }: Props) {
  const pendingSync = usePendingSync(gate, tabId, refreshed);
  // The history is read again each time it is chosen.
  function chooseSubTab(sub: SubTab) {
    rest.patchTab(tabId, { activeSubTab: sub });
    if (sub === "history") void rest.onRefresh();
  }
  return (
    <WorkspaceHeader
      subTab={tab.activeSubTab}
      pendingCount={rest.countPending(tab)}
      onSubTab={chooseSubTab}
      unreal={rest.unreal}
      installingBinaries={binaries.installing}
      pendingSync={pendingSync.count}
      busy={tab.isSyncingServer || tab.isLoading}
      onSync={() => {
        pendingSync.clear();
        void onSync().catch(shownAlready);
      }}
      onStatus={rest.onStatus}
      onForceSync={rest.onForceSync}
      onPublishEditorBinaries={() => void binaries.compileAndPublish()}
      publishBinariesDisabled={binaries.installing || binaries.publishing}
    />
  );
}
