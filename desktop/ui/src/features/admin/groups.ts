// The groups page's pure rules.
import type { AdminUserInfo, GroupMemberInfo } from "../../commands/records";

// Active users who are not yet members, in the user list's order.
export const memberCandidates = (users: readonly AdminUserInfo[], members: readonly GroupMemberInfo[]) =>
  users.filter((u) => !members.some((m) => m.user_id === u.id));

export const groupArgs = (name: string, description: string) => ({
  name,
  description: description === "" ? null : description,
});

export const deleteGroupMessage = (name: string) =>
  `Delete group "${name}"? This will also remove all associated permissions.`;
