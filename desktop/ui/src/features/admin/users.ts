// What the users page sends and when its buttons may be used.
import { formatShortDate } from "../../lib/format";

// Empty filters go as null; a search of blanks is a search and goes as typed.
export const listUsersArgs = (role: string, search: string) => ({
  role: role === "" ? null : role,
  search: search === "" ? null : search,
});

// An emptied field goes as null, so the server keeps what it holds.
export const updateUserArgs = (userId: number, email: string, role: string, isActive: boolean) => ({
  userId,
  email: email === "" ? null : email,
  role: role === "" ? null : role,
  isActive,
});

export const reactivateArgs = (userId: number) => ({ userId, email: null, role: null, isActive: true });

export const minPasswordLength = 8;

export const canCreateUser = (username: string, password: string, busy: boolean) =>
  !busy && username.trim() !== "" && password.length >= minPasswordLength;

export const canResetPassword = (password: string, busy: boolean) => !busy && password.length >= minPasswordLength;

export const lastLoginText = (at: string | null) => (at ? formatShortDate(at) : "Never");

export const deactivateMessage = (username: string) =>
  `Deactivate "${username}"? This releases all their locks and signs them out. You can reactivate them later from the Users list.`;
