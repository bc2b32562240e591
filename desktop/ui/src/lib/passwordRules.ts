export const minPasswordLength = 8;

// The first rule a new password breaks, or null. Lengths count characters
// as typed, without trimming.
export function newPasswordError(current: string, next: string, confirmation: string): string | null {
  if ([...next].length < minPasswordLength) return `New password must be at least ${minPasswordLength} characters.`;
  if (next === current) return "New password must differ from the current one.";
  if (next !== confirmation) return "Passwords do not match.";
  return null;
}
