// The webhook form's checks and the arguments it sends, and how a card
// shows an address without its secret.
import type { WebhookChange, WebhookCreation } from "../../commands/table";
import type { WebhookInfo } from "../../commands/records";
import { parseJson } from "./rulesFile";

export const webhookTypes = ["discord", "slack", "teams", "custom"] as const;
export const webhookEvents = ["checkin", "checkout", "activity_summary"] as const;

export const webhookTypeLabel = (type: string): string => type.charAt(0).toUpperCase() + type.slice(1);

const customColours = "bg-subtle text-ink-primary";
const webhookTypeColors: Record<string, string> = {
  discord: "bg-indigo-500/15 text-indigo-700 dark:text-indigo-300",
  slack: "bg-green-500/15 text-green-800 dark:text-green-400",
  teams: "bg-blue-500/15 text-blue-700 dark:text-blue-300",
  custom: customColours,
};
export const webhookTypeColour = (type: string): string => webhookTypeColors[type] ?? customColours;

export const templateHint = [
  "{{event_type}}",
  "{{repository}}",
  "{{username}}",
  "{{message}}",
  "{{file_count}}",
  "{{commit_hash}}",
  "{{timestamp}}",
].join(", ");

export interface WebhookFormState {
  name: string;
  url: string;
  type: string;
  events: string[];
  enabled: boolean;
  headersText: string;
  templateText: string;
  // Whether the webhook being edited has a template stored: emptying the
  // field then sends null, which the update leaves out, so the stored
  // template stays.
  storedTemplate: boolean;
}

export const emptyWebhookForm = (): WebhookFormState => ({
  name: "",
  url: "",
  type: "discord",
  events: ["checkin"],
  enabled: true,
  headersText: "{}",
  templateText: "",
  storedTemplate: false,
});

export const webhookFormOf = (hook: WebhookInfo): WebhookFormState => ({
  name: hook.name,
  url: hook.url,
  type: hook.webhook_type,
  events: [...hook.events],
  enabled: hook.enabled,
  headersText: JSON.stringify(hook.headers ?? null, null, 2),
  templateText: hook.template != null ? JSON.stringify(hook.template, null, 2) : "",
  storedTemplate: hook.template != null,
});

// A click on an event chip: off when selected, else appended, so the list
// keeps the order of the clicks.
export const toggledEvents = (events: readonly string[], event: string): string[] =>
  events.includes(event) ? events.filter((e) => e !== event) : [...events, event];

export type FormCheck = { ok: true; headers: unknown; template: unknown } | { ok: false; error: string };

// The form's checks in the order they are reported; the first that fails
// stops the save. An emptied headers field means no headers.
export function checkWebhookForm(form: WebhookFormState): FormCheck {
  if (!form.name.trim() || !form.url.trim()) return { ok: false, error: "Name and URL are required" };
  if (form.events.length === 0) return { ok: false, error: "At least one event is required" };
  let headers: unknown = {};
  if (form.headersText.trim()) {
    const parsed = parseJson(form.headersText);
    if (!parsed.ok) return { ok: false, error: "Invalid JSON in headers" };
    headers = parsed.value;
  }
  let template: unknown = null;
  if (form.templateText.trim()) {
    const parsed = parseJson(form.templateText);
    if (!parsed.ok) return { ok: false, error: "Invalid JSON in template" };
    template = parsed.value;
  }
  return { ok: true, headers, template };
}

export function createWebhookArgs(repoId: number, form: WebhookFormState, checked: FormCheck & { ok: true }) {
  const args: WebhookCreation = {
    repoId,
    name: form.name,
    url: form.url,
    webhookType: form.type,
    events: form.events,
    headers: checked.headers,
    template: checked.template,
  };
  return args;
}

// An empty template field sends null only when a template is stored (the
// update command leaves a null out, so the server keeps it); otherwise the
// key is left out. Either way the stored template does not change.
export function updateWebhookArgs(
  repoId: number,
  webhookId: number,
  form: WebhookFormState,
  checked: FormCheck & { ok: true },
): WebhookChange {
  const args: WebhookChange = {
    repoId,
    webhookId,
    name: form.name,
    url: form.url,
    webhookType: form.type,
    events: form.events,
    enabled: form.enabled,
    headers: checked.headers,
  };
  if (checked.template !== null || form.storedTemplate) args.template = checked.template;
  return args;
}

// A card's address: scheme and host only, since services carry the token in
// the path or the query (and some in a user part).
export function maskedUrl(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return "(address hidden)";
  }
  if (!parsed.host) return "(address hidden)";
  const base = `${parsed.protocol}//${parsed.host}`;
  const rest = parsed.pathname.replace(/^\/$/, "") + parsed.search + parsed.hash;
  return rest || parsed.username || parsed.password ? `${base}/…` : base;
}
