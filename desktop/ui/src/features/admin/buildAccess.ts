// The project administrators and build access cards: who may still be
// offered, and how a grant is named.
import type { AdminUserInfo, BuildAccessInfo, GroupInfo, ProjectAdminInfo } from "../../commands/records";

export const grantLabel = (g: BuildAccessInfo) => g.username ?? g.group_name ?? `#${g.id}`;

// Users with the role itself who do not administer the project yet.
export const adminCandidates = (users: readonly AdminUserInfo[], admins: readonly ProjectAdminInfo[]) =>
  users.filter((u) => u.role === "project_admin" && !admins.some((a) => a.user_id === u.id));

export type GrantMode = "user" | "group" | "username";

export const shownUsers = (users: readonly AdminUserInfo[], grants: readonly BuildAccessInfo[]) =>
  users.filter((u) => !grants.some((g) => g.user_id !== null && g.user_id === u.id));

export const shownGroups = (groups: readonly GroupInfo[], grants: readonly BuildAccessInfo[]) =>
  groups.filter((gr) => !grants.some((g) => g.group_id !== null && g.group_id === gr.id));

export function grantArgs(
  mode: GrantMode,
  chosen: string,
  name: string,
): { userId: number | null; groupId: number | null; username: string | null } {
  return {
    userId: mode === "user" ? Number(chosen) : null,
    groupId: mode === "group" ? Number(chosen) : null,
    username: mode === "username" ? name.trim() : null,
  };
}

export const canGrant = (mode: GrantMode, chosen: string, name: string, busy: boolean) =>
  !busy && (mode === "username" ? name.trim() !== "" : chosen !== "");

export const revokeAdminMessage = (a: ProjectAdminInfo) =>
  `${a.username} will lose admin access to ${a.repository_name}. Their role and their other projects are untouched.`;

export const revokeGrantMessage = (g: BuildAccessInfo) =>
  `${grantLabel(g)} will no longer see this project's builds. Any build already downloaded stays on their machine.`;
