import { Spinner } from "../../components/Spinner";
import { DialogButtons, ErrorBanner, Field, fieldClass, plainButton, primaryButton } from "./adminForm";
import { Switch } from "./ValidationRulesPage";
import {
  templateHint,
  toggledEvents,
  webhookEvents,
  webhookTypeLabel,
  webhookTypes,
  type WebhookFormState,
} from "./webhooks";

export function WebhookForm({
  form,
  error,
  saving,
  editing,
  onChange,
  onCancel,
  onSave,
}: {
  form: WebhookFormState;
  error: string;
  saving: boolean;
  editing: boolean;
  onChange(form: WebhookFormState): void;
  onCancel(): void;
  onSave(): void;
}) {
  const set = (patch: Partial<WebhookFormState>) => onChange({ ...form, ...patch });
  return (
    <form
      className="space-y-3"
      onSubmit={(e) => {
        e.preventDefault();
        onSave();
      }}
    >
      <ErrorBanner text={error} />
      <Field label="Name">
        <input
          className={fieldClass}
          placeholder="My Webhook"
          value={form.name}
          onChange={(e) => set({ name: e.target.value })}
        />
      </Field>
      <Field label="URL">
        <input
          className={fieldClass}
          placeholder="https://discord.com/api/webhooks/..."
          value={form.url}
          onChange={(e) => set({ url: e.target.value })}
        />
      </Field>
      <Field label="Type">
        <select className={fieldClass} value={form.type} onChange={(e) => set({ type: e.target.value })}>
          {webhookTypes.map((t) => (
            <option key={t} value={t}>
              {webhookTypeLabel(t)}
            </option>
          ))}
        </select>
      </Field>
      <div>
        <span className="mb-1 block text-sm font-medium">Events</span>
        <div className="flex flex-wrap gap-2">
          {webhookEvents.map((ev) => {
            const on = form.events.includes(ev);
            return (
              <button
                key={ev}
                type="button"
                aria-pressed={on}
                className={`rounded-full px-3 py-1 text-xs ${on ? "bg-accent text-inset" : "bg-subtle text-ink-secondary"}`}
                onClick={() => set({ events: toggledEvents(form.events, ev) })}
              >
                {ev}
              </button>
            );
          })}
        </div>
      </div>
      {editing && (
        <div className="flex items-center gap-3">
          <span className="text-sm font-medium">Enabled</span>
          <Switch on={form.enabled} label="Enabled" onClick={() => set({ enabled: !form.enabled })} />
        </div>
      )}
      {form.type === "custom" && (
        <>
          <Field label="Custom Headers (JSON)">
            <textarea
              rows={3}
              className={`${fieldClass} font-mono`}
              value={form.headersText}
              onChange={(e) => set({ headersText: e.target.value })}
            />
          </Field>
          <Field label="Custom Template (JSON)">
            <textarea
              rows={4}
              className={`${fieldClass} font-mono`}
              placeholder={'{"text": "{{event_type}} by {{username}} in {{repository}}"}'}
              value={form.templateText}
              onChange={(e) => set({ templateText: e.target.value })}
            />
          </Field>
          <p className="text-xs text-ink-tertiary">Variables: {templateHint}</p>
        </>
      )}
      <DialogButtons>
        <button type="button" className={plainButton} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" disabled={saving} className={`${primaryButton} flex items-center gap-1`}>
          {saving && <Spinner />}
          {editing ? "Save Changes" : "Create Webhook"}
        </button>
      </DialogButtons>
    </form>
  );
}
