// A scripted workspace for the fake native core: open tabs, their files and
// the commands of the workspace screen, with replies a test may hold back.
import { reject } from "./harness.mjs";

export const workspace = (id, extra = {}) => ({
  workspace_id: id,
  account_key: "https://vcs.local:8443|ada",
  workspace_name: "",
  id: "7",
  name: `game-${id}`,
  server_url: "https://vcs.local:8443",
  local_path: `/home/ada/projects/${id}`,
  last_synced: null,
  last_synced_revision: null,
  ...extra,
});

export const file = (path, extra = {}) => ({
  path,
  status: "pristine",
  sync_status: "synced",
  is_locked: false,
  locked_by: null,
  version: 3,
  modified: false,
  file_size: 1536,
  last_modified: null,
  lock_kept: false,
  ...extra,
});

// A reply held until the test lets it go.
export function held() {
  let release;
  const promise = new Promise((resolve) => (release = resolve));
  return { promise, release };
}

// Answers of a signed-in user with `tabs` open; `files` by workspace id,
// following `switch_repository` as the native side would.
export function workspaceAnswers({ tabs = [], active = null, activeAccount = null, files = {}, ...overrides } = {}) {
  let open = active;
  const listed = () => files[open] ?? [];
  return {
    get_open_tabs: () => ({ tabs, active_tab_id: active, active_account: activeAccount }),
    switch_repository: ({ workspaceId }) => {
      if (!tabs.some((t) => t.workspace_id === workspaceId)) throw reject({ code: "REPO_NOT_FOUND", error: "x" });
      open = workspaceId;
      return null;
    },
    list_local_files: () => listed(),
    list_files: () => listed(),
    get_locks: [],
    get_repository_history: [],
    get_dismissed_paths: [],
    get_changelists: [{ id: 0, name: "Default", description: "", files: [] }],
    check_pending_sync: 0,
    start_watching: null,
    close_repository: null,
    cancel_upload: null,
    cancel_download: null,
    ...overrides,
  };
}
