// The administration panel's navigation: which entries a role sees, which
// page an entry shows, and which project stays selected.
import type { AdminRepoInfo } from "../../commands/records";

export type EntryId =
  | "dashboard"
  | "repositories"
  | "users"
  | "groups"
  | "locks"
  | "audit"
  | "distribution"
  | "activity"
  | "permissions"
  | "rules"
  | "webhooks"
  | "files";

export interface AdminEntry {
  id: EntryId;
  label: string;
  row: "server" | "project";
  superOnly: boolean;
}

export const adminEntries: readonly AdminEntry[] = [
  { id: "dashboard", label: "Dashboard", row: "server", superOnly: true },
  { id: "repositories", label: "Repositories", row: "server", superOnly: true },
  { id: "users", label: "Users", row: "server", superOnly: false },
  { id: "groups", label: "Groups", row: "server", superOnly: true },
  { id: "locks", label: "Locks", row: "server", superOnly: false },
  { id: "audit", label: "Audit Log", row: "server", superOnly: true },
  { id: "distribution", label: "Distribution", row: "server", superOnly: true },
  { id: "activity", label: "Activity", row: "project", superOnly: false },
  { id: "permissions", label: "Permissions", row: "project", superOnly: false },
  { id: "rules", label: "Rules", row: "project", superOnly: false },
  { id: "webhooks", label: "Webhooks", row: "project", superOnly: false },
  { id: "files", label: "Files", row: "project", superOnly: false },
];

export const visibleEntries = (superAdmin: boolean, row: AdminEntry["row"]): AdminEntry[] =>
  adminEntries.filter((e) => e.row === row && (superAdmin || !e.superOnly));

export const startingEntry = (superAdmin: boolean): EntryId => (superAdmin ? "dashboard" : "activity");

// Whether the active entry's page is drawn; otherwise only the rows are.
export function entryShown(id: EntryId, superAdmin: boolean, repoId: number | null): boolean {
  switch (id) {
    case "users":
    case "locks":
      return true;
    case "dashboard":
    case "repositories":
    case "groups":
    case "distribution":
      return superAdmin;
    case "audit":
      return superAdmin && repoId !== null;
    default:
      return repoId !== null;
  }
}

// The project the pages act on after the list is read again: the selection
// while the list still holds it, else the first listed project (none when
// the list is empty), so no page acts on a project the picker no longer shows.
export function keptSelection(repos: readonly AdminRepoInfo[], selected: number | null): number | null {
  if (selected !== null && repos.some((r) => r.id === selected)) return selected;
  return repos.length > 0 ? repos[0].id : null;
}
