import { useCommand } from "../../../commands";
import { auditArgs } from "../audit";

// One page of the audit log under the chosen filters.
export function useAuditPage(page: number, action: string, entity: string) {
  return useCommand("admin_list_audit_log", auditArgs(page, action, entity));
}

const recentArgs = { page: 1, perPage: 10, action: null, entityType: null };

// The newest entries of any kind, for the dashboard.
export function useRecentActivity() {
  return useCommand("admin_list_audit_log", recentArgs);
}
