// Who a permission rule is for, and the texts the permission page builds
// from a subject and a rule.
import type { AdminUserInfo, GroupInfo, PermissionInfo, SimpleUserInfo } from "../../commands/records";

export type SubjectKind = "group" | "user";
export interface Subject {
  kind: SubjectKind;
  id: number;
}

export const subjectKey = (s: Subject | null) => (s ? `${s.kind}:${s.id}` : "");

// The subject a selector value names; any other kind clears it.
export function parseSubject(value: string): Subject | null {
  const m = /^(group|user):(-?\d+)$/.exec(value);
  return m ? { kind: m[1] as SubjectKind, id: Number(m[2]) } : null;
}

export const belongsTo = (rule: PermissionInfo, s: Subject | null) =>
  s !== null && (s.kind === "group" ? rule.group_id === s.id : rule.user_id === s.id);

export type PageUser = AdminUserInfo | SimpleUserInfo;

export function subjectName(s: Subject | null, groups: readonly GroupInfo[], users: readonly PageUser[]): string {
  if (!s) return "";
  if (s.kind === "group") return groups.find((g) => g.id === s.id)?.name ?? "this group";
  return users.find((u) => u.id === s.id)?.username ?? "this user";
}

// Whom a new rule is for: a listed user by name, one the list lacks by id.
export function createSubjectArgs(
  s: Subject,
  users: readonly PageUser[],
): { userId: number | null; groupId: number | null; username: string | null } {
  if (s.kind === "group") return { userId: null, groupId: s.id, username: null };
  const listed = users.find((u) => u.id === s.id);
  return listed
    ? { userId: null, groupId: null, username: listed.username }
    : { userId: s.id, groupId: null, username: null };
}

export function deleteRuleMessage(rule: PermissionInfo): string {
  const whom = rule.group_name ? `group "${rule.group_name}"` : `"${rule.username ?? "this user"}"`;
  return `Delete permission rule "${rule.path_pattern}" for ${whom}?`;
}

export const appendUser = (users: readonly PageUser[], user: SimpleUserInfo): PageUser[] =>
  users.some((u) => u.id === user.id) ? [...users] : [...users, user];

export const emptyStateText = (superAdmin: boolean) =>
  superAdmin
    ? "Rules are granted to a group or a user, and there are none of either. Create a group in the Groups tab, or a user in the Users tab."
    : "Rules are granted to a group or a user, and you can see neither. Create a user in the Users tab, or ask a super admin to set up a group.";
