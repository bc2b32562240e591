import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import type { WebhookInfo } from "../../commands/records";
import {
  checkWebhookForm,
  createWebhookArgs,
  emptyWebhookForm,
  maskedUrl,
  toggledEvents,
  updateWebhookArgs,
  webhookFormOf,
  type WebhookFormState,
} from "./webhooks";
import { WebhooksPage } from "./WebhooksPage";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const secretUrl = "https://discord.com/api/webhooks/42/t0ken-s3cret";
const hook = (id: number, extra: Partial<WebhookInfo> = {}): WebhookInfo => ({
  id,
  repository_id: 3,
  name: `hook${id}`,
  url: secretUrl,
  webhook_type: "custom",
  events: ["checkin"],
  enabled: true,
  headers: { "X-Token": "h3ader" },
  template: { text: "{{username}}" },
  created_by: 1,
  created_at: "",
  updated_at: "",
  ...extra,
});

function webhookCore(answers: Record<string, unknown>) {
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
const form = (patch: Partial<WebhookFormState>): WebhookFormState => ({
  ...emptyWebhookForm(),
  name: "CI",
  url: "https://h.test/x",
  ...patch,
});

describe("webhook form rules", () => {
  it.each<[string, Partial<WebhookFormState>, string]>([
    ["blank URL", { url: "  ", events: [], headersText: "{" }, "Name and URL are required"],
    ["blank name", { name: "" }, "Name and URL are required"],
    ["no event", { events: [], headersText: "{" }, "At least one event is required"],
    [
      "bad headers, also when hidden",
      { type: "discord", headersText: "{", templateText: "{" },
      "Invalid JSON in headers",
    ],
    ["bad template", { templateText: "{" }, "Invalid JSON in template"],
  ])("refuses %s", (_, patch, error) => {
    expect(checkWebhookForm(form(patch))).toEqual({ ok: false, error });
  });

  it("keeps events in click order", () => {
    const clicks = ["checkout", "checkin", "activity_summary", "checkout"];
    expect(clicks.reduce<string[]>((events, e) => toggledEvents(events, e), [])).toEqual([
      "checkin",
      "activity_summary",
    ]);
    expect(toggledEvents(toggledEvents([], "checkout"), "checkin")).toEqual(["checkout", "checkin"]);
  });

  it("a new discord webhook sends {} headers and a null template, names as typed", () => {
    const f = form({ name: " CI ", headersText: "{}" });
    const checked = checkWebhookForm(f);
    if (!checked.ok) throw new Error(checked.error);
    expect(createWebhookArgs(3, f, checked)).toEqual({
      repoId: 3,
      name: " CI ",
      url: "https://h.test/x",
      webhookType: "discord",
      events: ["checkin"],
      headers: {},
      template: null,
    });
  });

  const absent = Symbol("left out");
  it.each<[string, WebhookInfo, Partial<WebhookFormState>, unknown, unknown]>([
    ["an emptied stored template sends null", hook(8), { templateText: "  " }, { "X-Token": "h3ader" }, null],
    ["an empty template never stored is left out", hook(8, { template: null }), {}, { "X-Token": "h3ader" }, absent],
    ["emptied headers send {}", hook(8), { headersText: "" }, {}, { text: "{{username}}" }],
    ["null headers are sent as null", hook(8, { headers: null }), {}, null, { text: "{{username}}" }],
  ])("update: %s", (_, stored, patch, headers, template) => {
    const f = { ...webhookFormOf(stored), ...patch };
    const checked = checkWebhookForm(f);
    if (!checked.ok) throw new Error(checked.error);
    const args = updateWebhookArgs(3, 8, f, checked);
    expect(args).toMatchObject({ repoId: 3, webhookId: 8, name: "hook8", url: secretUrl, enabled: true });
    expect(args.headers).toEqual(headers);
    expect("template" in args ? args.template : absent).toEqual(template);
  });

  it.each([
    [secretUrl, "https://discord.com/…"],
    ["https://hooks.slack.com", "https://hooks.slack.com"],
    ["https://user:pw@h.test", "https://h.test/…"],
    ["https://h.test:8443/?token=t", "https://h.test:8443/…"],
    ["not an address t0ken", "(address hidden)"],
  ])("masks %s as %s", (url, shown) => expect(maskedUrl(url)).toBe(shown));
});

describe("webhooks page", () => {
  it("a card shows no secret; clearing the template sends null", async () => {
    const log = vi.spyOn(console, "log");
    const core = webhookCore({ admin_list_webhooks: [hook(8)], admin_update_webhook: hook(8, { template: null }) });
    render(<WebhooksPage repoId={3} />);
    await flush();
    const card = document.querySelector('[data-webhook="hook8"]') as HTMLElement;
    expect(card.textContent).toContain("https://discord.com/…");
    expect(card.textContent).not.toMatch(/t0ken|h3ader/);

    fireEvent.click(within(card).getByLabelText("Edit"));
    const dialog = screen.getByRole("dialog", { name: "Edit Webhook" });
    fireEvent.change(within(dialog).getByLabelText("Custom Template (JSON)"), { target: { value: "" } });
    fireEvent.click(within(dialog).getByText("Save Changes"));
    await flush();
    expect(core.sent("admin_update_webhook")).toEqual([
      {
        repoId: 3,
        webhookId: 8,
        name: "hook8",
        url: secretUrl,
        webhookType: "custom",
        events: ["checkin"],
        enabled: true,
        headers: { "X-Token": "h3ader" },
        template: null,
      },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(core.sent("admin_list_webhooks")).toHaveLength(2);
    expect(log).not.toHaveBeenCalled();
  });

  it("the switch sends the flag alone; only the latest test result shows", async () => {
    const core = webhookCore({
      admin_list_webhooks: [hook(8), hook(9)],
      admin_test_webhook: (a: { webhookId: number }) => {
        if (a.webhookId === 9) throw { code: "SERVER_ERROR", error: "Server error: unreachable" };
      },
    });
    render(<WebhooksPage repoId={3} />);
    await flush();
    fireEvent.click(screen.getAllByRole("switch", { name: "Disable" })[0]);
    await flush();
    expect(core.sent("admin_update_webhook")).toEqual([{ repoId: 3, webhookId: 8, enabled: false }]);
    const [a, b] = screen.getAllByLabelText("Send test");
    fireEvent.click(a);
    await flush();
    expect(screen.getByText("Test sent successfully")).toBeTruthy();
    fireEvent.click(b);
    await flush();
    expect(screen.queryByText("Test sent successfully")).toBeNull();
    expect(screen.getByText("Server error: unreachable")).toBeTruthy();
  });

  it("a failed delete closes the question and shows the error on the page", async () => {
    webhookCore({
      admin_list_webhooks: [hook(8)],
      admin_delete_webhook: () => {
        throw { code: "SERVER_ERROR", error: "Server error: Webhook not found" };
      },
    });
    render(<WebhooksPage repoId={3} />);
    await flush();
    fireEvent.click(screen.getByLabelText("Delete"));
    const dialog = screen.getByRole("dialog", { name: "Delete Webhook" });
    expect(dialog.textContent).toContain('Are you sure you want to delete "hook8"? This action cannot be undone.');
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("alert").textContent).toContain("Server error: Webhook not found");
  });
});
