import { roleBadgeLook, roleOptions, type RoleHue } from "../lib/roles";

// Written out whole so the style generator sees every class.
const hueClasses: Record<RoleHue, string> = {
  purple: "bg-purple-100 text-purple-800 dark:bg-purple-900/50 dark:text-purple-300",
  violet: "bg-violet-100 text-violet-800 dark:bg-violet-900/50 dark:text-violet-300",
  indigo: "bg-indigo-100 text-indigo-800 dark:bg-indigo-900/50 dark:text-indigo-300",
  pink: "bg-pink-100 text-pink-800 dark:bg-pink-900/50 dark:text-pink-300",
  green: "bg-green-100 text-green-800 dark:bg-green-900/50 dark:text-green-300",
  orange: "bg-orange-100 text-orange-800 dark:bg-orange-900/50 dark:text-orange-300",
  blue: "bg-blue-100 text-blue-800 dark:bg-blue-900/50 dark:text-blue-300",
  teal: "bg-teal-100 text-teal-800 dark:bg-teal-900/50 dark:text-teal-300",
  neutral: "bg-subtle text-ink-primary dark:text-ink-secondary",
};

// The badge's classes for a hue, also for tables that fill plain elements.
export const roleBadgeClass = (hue: RoleHue) =>
  `inline-block rounded-full px-2 py-0.5 text-xs font-medium ${hueClasses[hue]}`;

export function RoleBadge({ role }: { role: string }) {
  const { label, hue } = roleBadgeLook(role);
  return (
    <span data-hue={hue} className={roleBadgeClass(hue)}>
      {label}
    </span>
  );
}

// The entries of a role selector, in the table's order.
export function RoleSelectOptions() {
  return (
    <>
      {roleOptions.map((r) => (
        <option key={r.value} value={r.value}>
          {r.label}
        </option>
      ))}
    </>
  );
}
