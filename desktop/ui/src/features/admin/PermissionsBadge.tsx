// A permission level as a pill; an unknown level is drawn like "read".
const looks: Record<string, string> = {
  write: "bg-green-100 text-green-800 dark:bg-green-900/50 dark:text-green-300",
  read: "bg-yellow-100 text-yellow-800 dark:bg-yellow-900/50 dark:text-yellow-300",
  none: "bg-red-100 text-red-800 dark:bg-red-900/50 dark:text-red-300",
};

export function PermissionBadge({ level }: { level: string }) {
  return (
    <span
      data-level={level}
      className={`inline-block rounded-full px-2 py-0.5 text-xs font-medium ${looks[level] ?? looks.read}`}
    >
      {level}
    </span>
  );
}
