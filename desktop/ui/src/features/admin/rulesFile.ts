// Validation rules as the page shows them, and the rules file that export
// writes and import reads: {"rules": {rule_key: {enabled, severity, config}}}.
import type { RuleChange } from "../../commands/table";
import type { ValidationRule } from "../../commands/records";

export const severities = [
  { value: "error", label: "Error", colour: "text-red-700 dark:text-red-400" },
  { value: "warning", label: "Warning", colour: "text-yellow-800 dark:text-yellow-400" },
  { value: "info", label: "Info", colour: "text-blue-700 dark:text-blue-400" },
] as const;

export const severityColour = (severity: string): string =>
  severities.find((s) => s.value === severity)?.colour ?? "text-ink-secondary";

// max_file_size reads Max File Size.
export const ruleDisplayName = (key: string): string =>
  key.replace(/_/g, " ").replace(/[A-Za-z0-9]+/g, (word) => word[0].toUpperCase() + word.slice(1));

// What the configuration editor opens with.
export const configText = (config: unknown): string => JSON.stringify(config ?? {}, null, 2);

export type Parsed = { ok: true; value: unknown } | { ok: false; message: string };

export function parseJson(text: string): Parsed {
  try {
    return { ok: true, value: JSON.parse(text) as unknown };
  } catch (e) {
    return { ok: false, message: e instanceof Error ? e.message : String(e) };
  }
}

export function rulesFileText(rules: readonly ValidationRule[]): string {
  const out: Record<string, { enabled: boolean; severity: string; config: unknown }> = {};
  for (const r of rules) out[r.rule_key] = { enabled: r.enabled, severity: r.severity, config: r.config ?? null };
  return JSON.stringify({ rules: out }, null, 2);
}

// A rules file larger than this is refused unread: no rule set is near it.
export const maxRulesFileBytes = 1024 * 1024;

export const tooLargeText = "Invalid rules file: larger than 1 MiB";

export const missingRulesText = "Invalid rules file: missing 'rules' object";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const given = (v: unknown) => v !== undefined && v !== null;

export type ImportPlan = { ok: true; changes: RuleChange[] } | { ok: false; error: string };

// Every change an import sends, in the file's order, or why the file is
// refused. The whole file is checked before anything is sent, so a file
// that is wrong at its tenth rule does not leave nine changed. Keys that no
// loaded rule has are skipped; a setting missing or null keeps the loaded one.
export function importPlan(text: string, loaded: readonly ValidationRule[], repoId: number): ImportPlan {
  if (new TextEncoder().encode(text).length > maxRulesFileBytes) return { ok: false, error: tooLargeText };
  const parsed = parseJson(text);
  if (!parsed.ok) return { ok: false, error: parsed.message };
  const file = parsed.value;
  if (!isObject(file) || !isObject(file.rules)) return { ok: false, error: missingRulesText };
  const changes: RuleChange[] = [];
  for (const [key, entry] of Object.entries(file.rules)) {
    if (!isObject(entry)) return { ok: false, error: `Invalid rules file: '${key}' is not an object` };
    if (given(entry.enabled) && typeof entry.enabled !== "boolean")
      return { ok: false, error: `Invalid rules file: 'enabled' of '${key}' must be true or false` };
    if (given(entry.severity) && !severities.some((s) => s.value === entry.severity))
      return { ok: false, error: `Invalid rules file: 'severity' of '${key}' must be error, warning or info` };
    const rule = loaded.find((r) => r.rule_key === key);
    if (!rule) continue;
    changes.push({
      repoId,
      ruleKey: key,
      enabled: given(entry.enabled) ? (entry.enabled as boolean) : rule.enabled,
      severity: given(entry.severity) ? (entry.severity as string) : rule.severity,
      config: given(entry.config) ? entry.config : (rule.config ?? null),
    });
  }
  return { ok: true, changes };
}
