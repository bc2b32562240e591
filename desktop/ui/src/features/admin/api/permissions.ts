import { useCommand } from "../../../commands";

// The path rules of one project, for every group and user.
export function usePermissionRules(repoId: number) {
  return useCommand("admin_list_permissions", { repoId });
}
