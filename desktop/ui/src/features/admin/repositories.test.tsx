import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import type { AdminRepoInfo } from "../../commands/records";
import { AdminPanel } from "./AdminPanel";
import { RepositoriesPage } from "./RepositoriesPage";
import { activeCountText, canSaveRepository, canTestWebhook, repositoryFields } from "./repositories";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
});

const repoRow = (id: number, name: string, is_active = true): AdminRepoInfo => ({
  id,
  name,
  description: null,
  storage_path: "",
  is_active,
  created_at: "2026-02-01T10:00:00Z",
  updated_at: "",
});

type Answer = (args: Record<string, unknown>) => unknown;
function fakeRepos(answers: Record<string, Answer>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  setTransport({
    invoke: async (command, args) => {
      calls.push({ command, args: args as Record<string, unknown> });
      const a = answers[command];
      return a ? a(args as Record<string, unknown>) : null;
    },
    subscribe: () => () => {},
  });
  return {
    sent: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args),
  };
}
const flush = () => act(async () => {});
const hook = "https://discord.com/api/webhooks/1/secret-token";

describe("repository rules", () => {
  it("counts active repositories, trims the fields and sends no description rather than blanks", () => {
    expect(activeCountText([repoRow(1, "a"), repoRow(2, "b", false), repoRow(3, "c")])).toBe("Repositories (2 active)");
    expect(repositoryFields("  game  ", "   ")).toEqual({ name: "game", description: null });
    expect(repositoryFields("game", " the game ")).toEqual({ name: "game", description: "the game" });
    expect([canSaveRepository("  ", false), canSaveRepository("g", true), canSaveRepository("g", false)]).toEqual([
      false,
      false,
      true,
    ]);
  });

  it.each([
    { text: "", saved: null, testing: false, can: false },
    { text: hook, saved: hook, testing: false, can: true },
    { text: ` ${hook} `, saved: hook, testing: false, can: true },
    { text: hook, saved: hook, testing: true, can: false },
    { text: `${hook}x`, saved: hook, testing: false, can: false },
    { text: hook, saved: null, testing: false, can: false },
  ])("tests $text against saved $saved (testing $testing): $can", ({ text, saved, testing, can }) => {
    expect(canTestWebhook(text, saved, testing)).toBe(can);
  });
});

describe("repositories page", () => {
  it("dims an inactive row to Restore alone; refresh does not tell the panel, a change does once", async () => {
    let list = [repoRow(1, "game"), repoRow(2, "old", false)];
    const core = fakeRepos({
      admin_list_repositories: () => list,
      admin_create_repository: (a) => {
        list = [...list, repoRow(3, String(a.name))];
        return list[2];
      },
    });
    const changed = vi.fn();
    render(<RepositoriesPage onReposChanged={changed} />);
    await flush();
    expect(screen.getByText("Repositories (1 active)")).toBeTruthy();
    const old = document.querySelector('[data-repo="old"]') as HTMLElement;
    expect(old.className).toContain("opacity-60");
    expect(
      within(old)
        .getAllByRole("button")
        .map((b) => b.textContent?.trim()),
    ).toEqual(["Restore"]);
    expect(
      within(document.querySelector('[data-repo="game"]') as HTMLElement).getByText("No description"),
    ).toBeTruthy();

    fireEvent.click(screen.getByLabelText("Refresh"));
    await flush();
    expect(core.sent("admin_list_repositories")).toEqual([{ includeInactive: true }, { includeInactive: true }]);
    expect(changed).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Create Repository" }));
    const dialog = screen.getByRole("dialog", { name: "Create Repository" });
    const create = within(dialog).getByRole("button", { name: "Create" }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByPlaceholderText("my-project"), { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    fireEvent.change(within(dialog).getByPlaceholderText("my-project"), { target: { value: "  art  " } });
    fireEvent.change(within(dialog).getByPlaceholderText("A description for this repository"), {
      target: { value: "  " },
    });
    fireEvent.click(create);
    await flush();
    expect(core.sent("admin_create_repository")).toEqual([{ name: "art", description: null }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Repositories (2 active)")).toBeTruthy();
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("a failed delete keeps the question open with the error behind it, and a failed reload keeps the list and tells nobody", async () => {
    let failList = false;
    fakeRepos({
      admin_list_repositories: () => {
        if (failList) throw { code: "NETWORK_ERROR", error: "Connection refused" };
        return [repoRow(1, "game")];
      },
      admin_delete_repository: () => {
        throw { code: "SERVER_ERROR", error: "Repository is busy" };
      },
      admin_restore_repository: () => repoRow(1, "game"),
    });
    const changed = vi.fn();
    render(<RepositoriesPage onReposChanged={changed} />);
    await flush();
    fireEvent.click(screen.getByLabelText("Delete"));
    const dialog = screen.getByRole("dialog", { name: "Delete Repository" });
    expect(dialog.textContent).toContain(
      'Are you sure you want to deactivate "game"? Files and data will be preserved. You can restore it later.',
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Repository is busy");
    expect(screen.getByRole("dialog", { name: "Delete Repository" })).toBeTruthy();
    failList = true;
    fireEvent.click(screen.getByLabelText("Refresh"));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Connection refused");
    expect(document.querySelector('[data-repo="game"]')).toBeTruthy();
    expect(changed).not.toHaveBeenCalled();
  });

  it("keeps the Discord address hidden, tests only the saved one, and saves an emptied field as none", async () => {
    let stored: string | null = hook;
    const core = fakeRepos({
      admin_list_repositories: () => [repoRow(1, "game")],
      admin_get_notifications: () => ({ repository_id: 1, discord_webhook_url: stored }),
      admin_update_notifications: (a) => {
        stored = a.discordWebhookUrl as string | null;
        return { repository_id: 1, discord_webhook_url: stored };
      },
      admin_test_discord_webhook: () => "Test message sent",
    });
    const log = vi.spyOn(console, "log");
    render(<RepositoriesPage onReposChanged={() => {}} />);
    await flush();
    fireEvent.click(screen.getByLabelText("Notifications"));
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Notifications — game" });
    const field = within(dialog).getByLabelText("Discord Webhook URL") as HTMLInputElement;
    const testButton = within(dialog).getByRole("button", { name: "Test" }) as HTMLButtonElement;
    expect([field.type, field.value, testButton.disabled]).toEqual(["password", hook, false]);
    fireEvent.click(within(dialog).getByLabelText("Show address"));
    expect(field.type).toBe("text");

    fireEvent.click(testButton);
    await flush();
    expect(within(dialog).getByRole("status").textContent).toBe("Test message sent");
    expect(within(dialog).getByRole("status").getAttribute("data-outcome")).toBe("success");

    // Typed but not saved: the server would test the old address.
    fireEvent.change(field, { target: { value: `${hook}-new` } });
    expect(within(dialog).queryByRole("status")).toBeNull();
    expect(testButton.disabled).toBe(true);

    fireEvent.change(field, { target: { value: "" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await flush();
    expect(core.sent("admin_update_notifications")).toEqual([{ repoId: 1, discordWebhookUrl: null }]);
    expect(within(dialog).getByRole("status").textContent).toBe("Saved");
    expect(testButton.disabled).toBe(true);
    expect(log.mock.calls.flat().join(" ")).not.toContain("secret-token");
  });
});

describe("the panel's project picker", () => {
  it("asks for active repositories only, and a deactivation on the page takes the project out of it", async () => {
    let list = [repoRow(1, "game"), repoRow(2, "art")];
    const core = fakeRepos({
      get_current_user: () => ({ id: 1, username: "root", email: "", role: "admin", must_change_password: false }),
      // As the server answers when inactive repositories are asked for.
      admin_list_repositories: (a) => (a.includeInactive === false ? list.filter((r) => r.is_active) : list),
      admin_get_stats: () => ({}),
      admin_list_audit_log: () => ({ items: [], total: 0, page: 1, per_page: 10 }),
      admin_delete_repository: (a) => {
        list = list.map((r) => (r.id === a.repoId ? { ...r, is_active: false } : r));
        return null;
      },
    });
    render(
      <MemoryRouter>
        <AdminPanel />
      </MemoryRouter>,
    );
    await flush();
    const options = () =>
      [...(screen.getByLabelText("Selected project") as HTMLSelectElement).options].map((o) => o.text);
    expect(options()).toEqual(["game", "art"]);
    fireEvent.click(document.querySelector('[data-entry="repositories"]') as HTMLElement);
    await flush();
    fireEvent.click(within(document.querySelector('[data-repo="art"]') as HTMLElement).getByLabelText("Delete"));
    fireEvent.click(
      within(screen.getByRole("dialog", { name: "Delete Repository" })).getByRole("button", { name: "Delete" }),
    );
    await flush();
    await flush();
    expect(options()).toEqual(["game"]);
    expect(core.sent("admin_list_repositories").filter((a) => a.includeInactive === false)).toHaveLength(2);
  });
});
