import { useCommand } from "../../../commands";

// Every project on the server, the deactivated ones too.
export function useRepositoryList() {
  return useCommand("admin_list_repositories", { includeInactive: true });
}

// The files the server holds for one project.
export function useRepositoryFiles(repoId: number, includeDeleted: boolean) {
  return useCommand("admin_list_repository_files", { repoId, includeDeleted });
}

// Where a project's check-in notices go.
export function useNotificationSettings(repoId: number) {
  return useCommand("admin_get_notifications", { repoId });
}
