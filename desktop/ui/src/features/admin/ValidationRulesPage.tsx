import { ChevronDown, ChevronRight, Download, RefreshCw, RotateCcw, Save, Upload } from "lucide-react";
import { useRef, useState } from "react";
import { call, failureText, useCommand, type ValidationRule } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ErrorLine, PageSpinner, plainButton } from "./adminForm";
import {
  configText,
  importPlan,
  maxRulesFileBytes,
  parseJson,
  ruleDisplayName,
  rulesFileText,
  severities,
  severityColour,
  tooLargeText,
} from "./rulesFile";

// A project's page starts afresh for every project, so an answer that
// arrives for the one left is dropped with it.
export function ValidationRulesPage({ repoId }: { repoId: number }) {
  return <RulesView key={repoId} repoId={repoId} />;
}

function offerDownload(name: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  URL.revokeObjectURL(url);
}

export function Switch({
  on,
  disabled,
  label,
  onClick,
}: {
  on: boolean;
  disabled?: boolean;
  label: string;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
      className={`relative h-5 w-9 shrink-0 rounded-full transition disabled:opacity-50 ${on ? "bg-accent" : "bg-subtle"}`}
    >
      <span
        className={`absolute top-0.5 h-4 w-4 rounded-full bg-white transition-all ${on ? "left-[1.125rem]" : "left-0.5"}`}
      />
    </button>
  );
}

function RulesView({ repoId }: { repoId: number }) {
  const list = useCommand("admin_list_rules", { repoId });
  const rules = list.data ?? [];
  const setRules = list.setData;
  const [resetting, setResetting] = useState(false);
  const loading = list.loading || resetting;
  const [actionError, setError] = useState("");
  const error = actionError || list.error;
  const [busyRule, setBusyRule] = useState<string | null>(null);
  const [openRule, setOpenRule] = useState<string | null>(null);
  const [configDraft, setConfigDraft] = useState("");
  const [configError, setConfigError] = useState("");
  const [confirmReset, setConfirmReset] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  function load() {
    setError("");
    return list.reload();
  }
  async function change(rule: ValidationRule, patch: Partial<Pick<ValidationRule, "enabled" | "severity" | "config">>) {
    setBusyRule(rule.rule_key);
    try {
      const next = { ...rule, ...patch };
      const saved = await call("admin_update_rule", {
        repoId: rule.repository_id,
        ruleKey: rule.rule_key,
        enabled: next.enabled,
        severity: next.severity,
        config: next.config ?? null,
      });
      setRules((old) => (old ?? []).map((r) => (r.rule_key === saved.rule_key ? saved : r)));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusyRule(null);
    }
  }

  function toggleEditor(rule: ValidationRule) {
    if (openRule === rule.rule_key) {
      setOpenRule(null);
      return;
    }
    setOpenRule(rule.rule_key);
    setConfigDraft(configText(rule.config));
    setConfigError("");
  }

  function saveConfig(rule: ValidationRule) {
    const parsed = parseJson(configDraft);
    if (!parsed.ok) {
      setConfigError(`Invalid JSON: ${parsed.message}`);
      return;
    }
    setConfigError("");
    void change(rule, { config: parsed.value });
  }

  async function importFile(file: File) {
    // Refused unread: a file this large is no rules file.
    if (file.size > maxRulesFileBytes) {
      setError(tooLargeText);
      return;
    }
    let text: string;
    try {
      text = await file.text();
    } catch (e) {
      setError(failureText(e));
      return;
    }
    const plan = importPlan(text, rules, repoId);
    if (!plan.ok) {
      setError(plan.error);
      return;
    }
    for (const change of plan.changes) {
      try {
        await call("admin_update_rule", change);
      } catch (e) {
        // What was changed before the failure is shown as it now stands.
        const failure = failureText(e);
        await load();
        setError(failure);
        return;
      }
    }
    await load();
  }

  async function reset() {
    setConfirmReset(false);
    setResetting(true);
    try {
      setRules(await call("admin_reset_rules", { repoId }));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setResetting(false);
    }
  }

  return (
    <div className="space-y-3">
      <ErrorLine text={error} />
      <div className="flex items-center gap-2">
        <button
          type="button"
          title="Refresh"
          aria-label="Refresh"
          className={plainButton}
          disabled={loading}
          onClick={() => void load()}
        >
          <RefreshCw aria-hidden className={`h-4 w-4 ${loading ? "animate-spin" : ""}`} />
        </button>
        <div className="ml-auto flex gap-2">
          <button
            type="button"
            className={`${plainButton} flex items-center`}
            onClick={() => offerDownload("rules.json", rulesFileText(rules))}
          >
            <Download aria-hidden className="h-4 w-4" /> Export
          </button>
          <button type="button" className={`${plainButton} flex items-center`} onClick={() => picker.current?.click()}>
            <Upload aria-hidden className="h-4 w-4" /> Import
          </button>
          <input
            ref={picker}
            type="file"
            accept=".json"
            aria-label="Rules file"
            className="hidden"
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (file) void importFile(file);
            }}
          />
          <button
            type="button"
            className={`${plainButton} flex items-center text-orange-700 dark:text-orange-400`}
            onClick={() => setConfirmReset(true)}
          >
            <RotateCcw aria-hidden className="h-4 w-4" /> Reset to Defaults
          </button>
        </div>
      </div>
      <div className="rounded-lg border border-border-subtle bg-surface">
        {loading ? (
          <PageSpinner />
        ) : rules.length === 0 ? (
          <p className="p-6 text-center text-sm text-ink-tertiary">
            No validation rules configured for this repository.
          </p>
        ) : (
          <ul className="divide-y divide-border-subtle">
            {rules.map((rule) => {
              const busy = busyRule === rule.rule_key;
              const open = openRule === rule.rule_key;
              const name = ruleDisplayName(rule.rule_key);
              return (
                <li key={rule.rule_key} data-rule={rule.rule_key}>
                  <div className="flex items-center gap-3 p-3">
                    <button
                      type="button"
                      aria-label={`Configure ${name}`}
                      aria-expanded={open}
                      className="rounded p-1 hover:bg-subtle"
                      onClick={() => toggleEditor(rule)}
                    >
                      {open ? (
                        <ChevronDown aria-hidden className="h-4 w-4" />
                      ) : (
                        <ChevronRight aria-hidden className="h-4 w-4" />
                      )}
                    </button>
                    <Switch
                      on={rule.enabled}
                      disabled={busy}
                      label={name}
                      onClick={() => void change(rule, { enabled: !rule.enabled })}
                    />
                    <div className="min-w-0 flex-1">
                      <div className="flex items-center gap-2">
                        <span className="font-medium">{name}</span>
                        <span className={`text-xs font-semibold uppercase ${severityColour(rule.severity)}`}>
                          {rule.severity}
                        </span>
                      </div>
                      <p className="truncate text-xs text-ink-tertiary">{rule.description}</p>
                    </div>
                    <select
                      aria-label={`Severity of ${name}`}
                      className="rounded-md border border-border bg-base px-2 py-1 text-xs"
                      value={rule.severity}
                      disabled={busy}
                      onChange={(e) => void change(rule, { severity: e.target.value })}
                    >
                      {severities.map((s) => (
                        <option key={s.value} value={s.value}>
                          {s.label}
                        </option>
                      ))}
                    </select>
                  </div>
                  {open && (
                    <div className="space-y-2 px-3 pb-3 pl-12">
                      <label className="block">
                        <span className="mb-1 block text-xs font-medium">Configuration (JSON)</span>
                        <textarea
                          rows={5}
                          className="w-full resize-y rounded-md border border-border bg-base p-2 font-mono text-xs"
                          value={configDraft}
                          onChange={(e) => {
                            setConfigDraft(e.target.value);
                            setConfigError("");
                          }}
                        />
                      </label>
                      {configError && <p className="text-xs text-danger">{configError}</p>}
                      <div className="flex justify-end">
                        <button
                          type="button"
                          disabled={busy}
                          className="flex items-center gap-1 rounded-md bg-accent px-3 py-1.5 text-xs font-semibold text-inset disabled:opacity-50"
                          onClick={() => saveConfig(rule)}
                        >
                          <Save aria-hidden className="h-3.5 w-3.5" />
                          {busy ? "Saving..." : "Save Config"}
                        </button>
                      </div>
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <ConfirmDialog
        isOpen={confirmReset}
        onConfirm={() => void reset()}
        onCancel={() => setConfirmReset(false)}
        title="Reset Rules to Defaults"
        message="This will reset all validation rules to their default settings. Custom configurations will be lost."
        confirmText="Reset"
        destructive
      />
    </div>
  );
}
