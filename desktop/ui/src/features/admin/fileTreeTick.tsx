// A tick box with the mixed state the trees of the files and permission
// pages draw for a folder partly ticked.
export function TickBox({
  state,
  label,
  onToggle,
}: {
  state: "none" | "some" | "all";
  label: string;
  onToggle(): void;
}) {
  return (
    <input
      type="checkbox"
      aria-label={label}
      className="h-4 w-4 shrink-0 accent-red-600"
      checked={state === "all"}
      aria-checked={state === "some" ? "mixed" : state === "all"}
      ref={(el) => {
        if (el) el.indeterminate = state === "some";
      }}
      onClick={(e) => e.stopPropagation()}
      onChange={onToggle}
    />
  );
}
