// The role tests every screen shares.
export const isAdminRole = (role: string | null | undefined): boolean => role === "admin" || role === "project_admin";

export const isServerAdmin = (role: string | null | undefined): boolean => role === "admin";

// Every role a selector offers, in its order, with the hue of its badge.
export type RoleHue = "purple" | "violet" | "indigo" | "pink" | "green" | "orange" | "blue" | "neutral" | "teal";

export const roleOptions: readonly { value: string; label: string; hue: RoleHue }[] = [
  { value: "admin", label: "Super Admin", hue: "purple" },
  { value: "project_admin", label: "Project Admin", hue: "violet" },
  { value: "lead", label: "Lead", hue: "indigo" },
  { value: "artist", label: "Artist", hue: "pink" },
  { value: "programmer", label: "Programmer", hue: "green" },
  { value: "qa", label: "QA", hue: "orange" },
  { value: "user", label: "User", hue: "blue" },
  { value: "viewer", label: "Viewer", hue: "neutral" },
  { value: "playtester", label: "Playtester", hue: "teal" },
];

// The label and hue a badge shows: an unknown role as it is, neutral.
export function roleBadgeLook(role: string): { label: string; hue: RoleHue } {
  const known = roleOptions.find((r) => r.value === role);
  return known ? { label: known.label, hue: known.hue } : { label: role, hue: "neutral" };
}
