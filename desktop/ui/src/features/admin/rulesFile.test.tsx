import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import type { ValidationRule } from "../../commands/records";
import { importPlan, maxRulesFileBytes, missingRulesText, ruleDisplayName, rulesFileText } from "./rulesFile";
import { ValidationRulesPage } from "./ValidationRulesPage";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
});

const rule = (key: string, extra: Partial<ValidationRule> = {}): ValidationRule => ({
  id: key.length,
  repository_id: 3,
  rule_key: key,
  enabled: true,
  severity: "warning",
  config: null,
  description: `${key} rule`,
  created_at: "",
  updated_at: "",
  ...extra,
});
const loaded = [rule("max_file_size", { config: { max_bytes: 10 } }), rule("naming_convention")];

// Records every call; an answer that is a function gets the arguments and
// may throw to fail the call.
function rulesCore(answers: Record<string, unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  setTransport({
    invoke: async (command, args) => {
      calls.push({ command, args: args as Record<string, unknown> });
      const a = answers[command];
      return typeof a === "function" ? (a as (x: unknown) => unknown)(args) : (a ?? null);
    },
    subscribe: () => () => {},
  });
  return { sent: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args) };
}
const flush = () => act(async () => {});
// jsdom's files cannot be read as text; the page reads them as the browser does.
const textFile = (text: string) => Object.assign(new File([text], "rules.json"), { text: async () => text });

describe("rules files", () => {
  it.each([
    ["max_file_size", "Max File Size"],
    ["no_binaries_in_src2", "No Binaries In Src2"],
    ["a__b", "A  B"],
  ])("%s reads %s", (key, name) => expect(ruleDisplayName(key)).toBe(name));

  it("exports every rule in list order and imports its own export unchanged", () => {
    const text = rulesFileText(loaded);
    expect(Object.keys(JSON.parse(text).rules)).toEqual(["max_file_size", "naming_convention"]);
    expect(importPlan(text, loaded, 3)).toEqual({
      ok: true,
      changes: [
        { repoId: 3, ruleKey: "max_file_size", enabled: true, severity: "warning", config: { max_bytes: 10 } },
        { repoId: 3, ruleKey: "naming_convention", enabled: true, severity: "warning", config: null },
      ],
    });
  });

  it.each<[string, unknown, unknown]>([
    [
      "a partial entry takes the rest from the loaded rule; unknown keys are skipped",
      { rules: { unknown: { enabled: false }, naming_convention: { enabled: false, severity: null } } },
      [{ repoId: 3, ruleKey: "naming_convention", enabled: false, severity: "warning", config: null }],
    ],
    ["an empty rules object sends nothing", { rules: {} }, []],
  ])("accepted: %s", (_, file, changes) => {
    expect(importPlan(JSON.stringify(file), loaded, 3)).toEqual({ ok: true, changes });
  });

  it.each<[string, string, string]>([
    ["rules missing", "{}", missingRulesText],
    ["rules a text", '{"rules":"all"}', missingRulesText],
    ["rules an array", '{"rules":[{"enabled":true}]}', missingRulesText],
    ["the file an array", "[]", missingRulesText],
    [
      "an entry not an object",
      '{"rules":{"max_file_size":true}}',
      "Invalid rules file: 'max_file_size' is not an object",
    ],
    [
      "enabled a text, after a good entry",
      '{"rules":{"max_file_size":{"enabled":true},"naming_convention":{"enabled":"yes"}}}',
      "Invalid rules file: 'enabled' of 'naming_convention' must be true or false",
    ],
    [
      "an unknown severity, even on a key no rule has",
      '{"rules":{"other":{"severity":"fatal"}}}',
      "Invalid rules file: 'severity' of 'other' must be error, warning or info",
    ],
    [
      "larger than 1 MiB",
      `{"rules":{},"pad":"${"x".repeat(maxRulesFileBytes)}"}`,
      "Invalid rules file: larger than 1 MiB",
    ],
  ])("refused before any call: %s", (_, text, error) => {
    expect(importPlan(text, loaded, 3)).toEqual({ ok: false, error });
  });

  it("refuses text that is not JSON with the parser's message", () => {
    const plan = importPlan('{"rules":', loaded, 3);
    expect(plan.ok).toBe(false);
    expect(plan.ok ? "" : plan.error).not.toBe("");
  });
});

describe("validation rules page", () => {
  it("a switch and a severity change send the other settings as they are, and the row shows the answer", async () => {
    const core = rulesCore({
      admin_list_rules: loaded,
      admin_update_rule: (a: Record<string, unknown>) => rule(a.ruleKey as string, a as Partial<ValidationRule>),
    });
    render(<ValidationRulesPage repoId={3} />);
    await flush();
    fireEvent.click(screen.getByRole("switch", { name: "Max File Size" }));
    await flush();
    fireEvent.change(screen.getByLabelText("Severity of Naming Convention"), { target: { value: "error" } });
    await flush();
    expect(core.sent("admin_update_rule")).toEqual([
      { repoId: 3, ruleKey: "max_file_size", enabled: false, severity: "warning", config: { max_bytes: 10 } },
      { repoId: 3, ruleKey: "naming_convention", enabled: true, severity: "error", config: null },
    ]);
    expect(screen.getByRole("switch", { name: "Max File Size" }).getAttribute("aria-checked")).toBe("false");
    expect(
      within(document.querySelector('[data-rule="naming_convention"]') as HTMLElement).getByText("error"),
    ).toBeTruthy();
  });

  it("the editor opens a null config as {} and sends nothing for text that is not JSON", async () => {
    const core = rulesCore({ admin_list_rules: loaded });
    render(<ValidationRulesPage repoId={3} />);
    await flush();
    fireEvent.click(screen.getByLabelText("Configure Naming Convention"));
    const editor = screen.getByRole("textbox") as HTMLTextAreaElement;
    expect(editor.value).toBe("{}");
    fireEvent.change(editor, { target: { value: '{"a": 1' } });
    fireEvent.click(screen.getByText("Save Config"));
    await flush();
    expect(screen.getByText(/^Invalid JSON: ./)).toBeTruthy();
    expect(core.sent("admin_update_rule")).toEqual([]);
  });

  it("a refused file sends nothing; reset asks first in the destructive style", async () => {
    const core = rulesCore({ admin_list_rules: loaded, admin_reset_rules: [rule("max_file_size")] });
    render(<ValidationRulesPage repoId={3} />);
    await flush();
    const file = textFile('{"rules":{"max_file_size":{"enabled":false},"naming_convention":{"severity":"loud"}}}');
    fireEvent.change(screen.getByLabelText("Rules file"), { target: { files: [file] } });
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(
      "Invalid rules file: 'severity' of 'naming_convention' must be error, warning or info",
    );
    expect(core.sent("admin_update_rule")).toEqual([]);

    fireEvent.click(screen.getByText("Reset to Defaults"));
    const dialog = screen.getByRole("dialog", { name: "Reset Rules to Defaults" });
    const confirm = within(dialog).getByRole("button", { name: "Reset" });
    expect(confirm.className).toContain("bg-red-600");
    expect(core.sent("admin_reset_rules")).toEqual([]);
    fireEvent.click(confirm);
    await flush();
    expect(core.sent("admin_reset_rules")).toEqual([{ repoId: 3 }]);
    expect(document.querySelectorAll("[data-rule]")).toHaveLength(1);
  });

  it("a project change drops the earlier project's late answer", async () => {
    const pending: Record<number, (v: unknown) => void> = {};
    rulesCore({
      admin_list_rules: (a: { repoId: number }) => new Promise((resolve) => (pending[a.repoId] = resolve)),
    });
    const { rerender } = render(<ValidationRulesPage repoId={3} />);
    await flush();
    rerender(<ValidationRulesPage repoId={4} />);
    await flush();
    await act(async () => pending[4]([rule("naming_convention", { repository_id: 4 })]));
    await act(async () => pending[3](loaded));
    expect([...document.querySelectorAll("[data-rule]")].map((e) => e.getAttribute("data-rule"))).toEqual([
      "naming_convention",
    ]);
  });
});
