import { useCommand } from "../../../commands";

// The server's counters: users, projects, files, locks and storage.
export function useServerStats() {
  return useCommand("admin_get_stats", {});
}
