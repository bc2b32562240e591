import { useCommand } from "../../../commands";

// The active users and the groups a page offers to choose from; a failure to
// list them shows where the page shows its own.
export function useActiveUsers() {
  return useCommand("admin_list_users", { isActive: true });
}

export function useGroupList() {
  return useCommand("admin_list_groups", {});
}

// Every user, the deactivated ones too.
export function useUserList() {
  return useCommand("admin_list_users", {});
}
