// The role tests every screen shares.
export const isAdminRole = (role: string | null | undefined): boolean => role === "admin" || role === "project_admin";

export const isServerAdmin = (role: string | null | undefined): boolean => role === "admin";
