import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { resetBridgeForTests, setTransport } from "../../commands/bridge";
import type { AdminRepoInfo, AdminUserInfo, GroupMemberInfo } from "../../commands/records";
import { roleBadgeLook, roleOptions } from "../../lib/roles";
import { AdminPanel } from "./AdminPanel";
import { AuditLogPage } from "./AuditLogPage";
import {
  auditArgs,
  canExport,
  defaultReportPeriod,
  detailsText,
  entityText,
  lockCountText,
  pageCount,
  reportFileName,
} from "./audit";
import { entryShown, keptSelection, visibleEntries, type EntryId } from "./adminNav";
import { DistributionLinksPage } from "./DistributionLinksPage";
import { canCreateLink, patternsFromText, publishText, targetAfterSourceChange } from "./distribution";
import { BuildAccessPage } from "./BuildAccessPage";
import { GroupsPage } from "./GroupsPage";
import { PermissionsPage } from "./PermissionsPage";
import { ProjectAdminsPage } from "./ProjectAdminsPage";
import { memberCandidates } from "./groups";
import { UsersPage } from "./UsersPage";
import { canCreateUser, canResetPassword, lastLoginText, listUsersArgs, reactivateArgs, updateUserArgs } from "./users";

afterEach(() => {
  cleanup();
  resetBridgeForTests();
});

const repo = (id: number, name = `repo${id}`): AdminRepoInfo => ({
  id,
  name,
  description: null,
  storage_path: "",
  is_active: true,
  created_at: "",
  updated_at: "",
});
const user = (id: number, username: string, extra: Partial<AdminUserInfo> = {}): AdminUserInfo => ({
  id,
  username,
  email: `${username}@studio.test`,
  role: "user",
  is_active: true,
  created_at: "",
  last_login_at: null,
  ...extra,
});
const member = (u: AdminUserInfo): GroupMemberInfo => ({
  user_id: u.id,
  username: u.username,
  email: u.email,
  role: u.role,
  added_at: "",
});

// A transport that records every call and answers from `answers`; an answer
// that is a function gets the arguments, one that throws rejects the call.
type Answer = unknown | ((args: Record<string, unknown>) => unknown);
function fakeCore(answers: Record<string, Answer>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  setTransport({
    invoke: async (command, args) => {
      calls.push({ command, args: args as Record<string, unknown> });
      const a = answers[command];
      return typeof a === "function"
        ? (a as (x: Record<string, unknown>) => unknown)(args as Record<string, unknown>)
        : (a ?? null);
    },
    subscribe: () => () => {},
  });
  return { calls, sent: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args) };
}

describe("navigation", () => {
  it("shows a project administrator the entries not reserved to server administrators", () => {
    expect(visibleEntries(false, "server").map((e) => e.label)).toEqual(["Users", "Locks"]);
    expect(visibleEntries(false, "project").map((e) => e.label)).toEqual([
      "Activity",
      "Permissions",
      "Rules",
      "Webhooks",
      "Files",
    ]);
    expect(visibleEntries(true, "server")).toHaveLength(7);
  });

  it.each<[EntryId, boolean, number | null, boolean]>([
    ["users", false, null, true],
    ["locks", false, null, true],
    ["dashboard", true, null, true],
    ["dashboard", false, 1, false],
    ["audit", true, null, false],
    ["audit", true, 1, true],
    ["audit", false, 1, false],
    ["activity", false, null, false],
    ["files", false, 3, true],
  ])("%s for superAdmin=%s, project %s: page shown %s", (id, superAdmin, repoId, shown) => {
    expect(entryShown(id, superAdmin, repoId)).toBe(shown);
  });

  it("keeps a selected project only while the list holds it", () => {
    expect(keptSelection([repo(1), repo(2)], null)).toBe(1);
    expect(keptSelection([repo(1), repo(2)], 2)).toBe(2);
    expect(keptSelection([repo(1), repo(2)], 7)).toBe(1); // deactivated since
    expect(keptSelection([], 7)).toBeNull();
  });

  it("badges: a known role by its label and hue, an unknown one as it is", () => {
    expect(roleBadgeLook("qa")).toEqual({ label: "QA", hue: "orange" });
    expect(roleBadgeLook("guest")).toEqual({ label: "guest", hue: "neutral" });
    expect(roleOptions.map((r) => r.value)).toEqual([
      "admin",
      "project_admin",
      "lead",
      "artist",
      "programmer",
      "qa",
      "user",
      "viewer",
      "playtester",
    ]);
  });
});

describe("users page rules", () => {
  it("sends empty filters as null and a search of blanks as typed", () => {
    expect(listUsersArgs("", "")).toEqual({ role: null, search: null });
    expect(listUsersArgs("lead", "  ")).toEqual({ role: "lead", search: "  " });
  });
  it("sends an emptied e-mail as null and a reactivation as the flag alone", () => {
    expect(updateUserArgs(4, "", "qa", false)).toEqual({ userId: 4, email: null, role: "qa", isActive: false });
    expect(reactivateArgs(4)).toEqual({ userId: 4, email: null, role: null, isActive: true });
  });
  it.each([
    ["ada", "12345678", false, true],
    ["ada", "1234567", false, false],
    ["   ", "12345678", false, false],
    ["ada", "12345678", true, false],
  ])("create for %j with %j (busy %s): %s", (name, password, busy, enabled) => {
    expect(canCreateUser(name, password, busy)).toBe(enabled);
  });
  it("resets only with eight characters or more", () => {
    expect(canResetPassword("1234567", false)).toBe(false);
    expect(canResetPassword("12345678", false)).toBe(true);
    expect(canResetPassword("12345678", true)).toBe(false);
    expect(lastLoginText(null)).toBe("Never");
  });
  it("offers as members only active users not yet in the group", () => {
    const [a, b, c] = [user(1, "a"), user(2, "b"), user(3, "c")];
    expect(memberCandidates([a, b, c], [member(b)]).map((u) => u.username)).toEqual(["a", "c"]);
  });
});

const flush = () => act(async () => {});

describe("the lists a page offers to choose from", () => {
  const refused = () => {
    throw { code: "FORBIDDEN", error: "Listing users is not allowed" };
  };
  it.each([
    ["project admins", () => <ProjectAdminsPage repoId={3} />],
    ["build access", () => <BuildAccessPage repoId={3} />],
    ["groups", () => <GroupsPage />],
    ["permissions", () => <PermissionsPage repoId={3} superAdmin />],
  ])("%s: a failed user list shows on the page", async (_name, page) => {
    fakeCore({
      admin_list_users: refused,
      admin_list_repo_admins: [],
      admin_list_build_access: [],
      admin_list_groups: [],
      admin_list_permissions: [],
      admin_list_repository_files: [],
    });
    render(page());
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Listing users is not allowed");
  });
});

describe("permissions page", () => {
  it("a failed group list shows on the page, and the users listed still offer a subject", async () => {
    fakeCore({
      admin_list_groups: () => {
        throw { code: "FORBIDDEN", error: "Listing groups is not allowed" };
      },
      admin_list_users: [user(4, "ada")],
      admin_list_permissions: [],
      admin_list_repository_files: [],
    });
    render(<PermissionsPage repoId={3} superAdmin />);
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Listing groups is not allowed");
    expect(screen.queryByText("Nobody to grant to")).toBeNull();
  });
});

describe("users page", () => {
  it("loads with the filters only on Enter or refresh", async () => {
    const core = fakeCore({ admin_list_users: [user(1, "ada")] });
    render(<UsersPage superAdmin />);
    await flush();
    fireEvent.change(screen.getByLabelText("Search users"), { target: { value: "a&b c" } });
    fireEvent.change(screen.getByLabelText("Role filter"), { target: { value: "qa" } });
    await flush();
    expect(core.sent("admin_list_users")).toEqual([{ role: null, search: null }]);
    fireEvent.keyDown(screen.getByLabelText("Search users"), { key: "Enter" });
    await flush();
    expect(core.sent("admin_list_users")[1]).toEqual({ role: "qa", search: "a&b c" });
  });

  it("without server rights: no row actions, but the create dialog opens", async () => {
    fakeCore({ admin_list_users: [user(1, "ada")] });
    render(<UsersPage superAdmin={false} />);
    await flush();
    const row = document.querySelector('[data-user="ada"]') as HTMLElement;
    expect(within(row).queryAllByRole("button")).toHaveLength(0);
    expect(within(row).getByText("Never")).toBeTruthy();
    fireEvent.click(screen.getByText("Create User"));
    expect(screen.getByRole("dialog", { name: "Create User" })).toBeTruthy();
  });

  it("a deactivation confirms once while it runs, and a failure keeps the question open", async () => {
    let finish: (v: unknown) => void = () => {};
    const core = fakeCore({
      admin_list_users: [user(1, "ada")],
      admin_delete_user: () =>
        new Promise((_, reject) => {
          finish = reject;
        }),
    });
    render(<UsersPage superAdmin />);
    await flush();
    fireEvent.click(screen.getByLabelText("Deactivate"));
    const dialog = screen.getByRole("dialog", { name: "Deactivate User" });
    const confirm = within(dialog).getByRole("button", { name: "Deactivate" }) as HTMLButtonElement;
    fireEvent.click(confirm);
    await flush();
    expect(confirm.disabled).toBe(true);
    fireEvent.click(confirm);
    expect(core.sent("admin_delete_user")).toEqual([{ userId: 1 }]);
    await act(async () => finish({ code: "SERVER_ERROR", error: "User is the last admin" }));
    expect(screen.getByRole("alert").textContent).toContain("User is the last admin");
    expect(screen.getByRole("dialog", { name: "Deactivate User" })).toBeTruthy();
    expect(confirm.disabled).toBe(false);
  });
});

describe("groups page", () => {
  it("selects the first group and drops the members of a group no longer shown", async () => {
    const [ada, bob] = [user(1, "ada"), user(2, "bob")];
    const pending: Record<number, (v: unknown) => void> = {};
    fakeCore({
      admin_list_groups: [
        { id: 10, name: "Art", description: null, member_count: 1, created_at: "", updated_at: "" },
        { id: 11, name: "Code", description: null, member_count: 1, created_at: "", updated_at: "" },
      ],
      admin_list_users: [ada, bob],
      admin_list_group_members: (args: Record<string, unknown>) =>
        new Promise((resolve) => {
          pending[args.groupId as number] = resolve;
        }),
    });
    render(<GroupsPage />);
    await flush();
    expect(screen.getByText("Art - Members")).toBeTruthy();
    expect(screen.getAllByText("1 members")).toHaveLength(2);
    fireEvent.click(document.querySelector('[data-group="Code"]') as HTMLElement);
    await flush();
    await act(async () => pending[11]([member(bob)]));
    await act(async () => pending[10]([member(ada)])); // late answer for "Art"
    expect(screen.getByText("Code - Members")).toBeTruthy();
    expect(document.querySelector('[data-member="bob"]')).toBeTruthy();
    expect(document.querySelector('[data-member="ada"]')).toBeNull();
    const add = screen.getByLabelText("User to add");
    expect(
      within(add)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Select user to add...", "ada (ada@studio.test)"]);
  });
});

describe("admin panel", () => {
  const panel = () =>
    render(
      <MemoryRouter initialEntries={["/admin"]}>
        <Routes>
          <Route path="/admin" element={<AdminPanel />} />
          <Route path="/workspace" element={<p>workspace screen</p>} />
        </Routes>
      </MemoryRouter>,
    );

  it("opens a project administrator on Activity with the first project chosen", async () => {
    fakeCore({
      get_current_user: { id: 2, username: "pa", email: "", role: "project_admin", must_change_password: false },
      admin_list_repositories: [repo(5, "Game"), repo(6, "Tools")],
    });
    panel();
    await flush();
    expect(screen.getByText("Admin Panel")).toBeTruthy();
    expect(document.querySelector('[data-entry="activity"]')?.getAttribute("aria-pressed")).toBe("true");
    expect(document.querySelector('[data-entry="dashboard"]')).toBeNull();
    expect((screen.getByLabelText("Selected project") as HTMLSelectElement).value).toBe("5");
  });

  it("sends any other role, or a failed check, to the workspace", async () => {
    for (const answer of [
      { id: 3, username: "u", email: "", role: "lead", must_change_password: false },
      () => Promise.reject({ code: "NOT_AUTHENTICATED", error: "x" }),
    ]) {
      fakeCore({ get_current_user: answer });
      panel();
      await flush();
      expect(screen.getByText("workspace screen")).toBeTruthy();
      cleanup();
      resetBridgeForTests();
    }
  });
});

describe("locks and audit log rules", () => {
  it("counts locks and pages the log by thirty", () => {
    expect(lockCountText(0)).toBe("0 active locks");
    expect(lockCountText(1)).toBe("1 active lock");
    expect(pageCount(31)).toBe(2);
    expect(pageCount(30)).toBe(1);
    expect(pageCount(0)).toBe(0);
    expect(pageCount(100_000)).toBe(3334);
  });
  it("sends empty filters as null", () => {
    expect(auditArgs(3, "force_release", "")).toEqual({
      page: 3,
      perPage: 30,
      action: "force_release",
      entityType: null,
    });
  });
  it("names an entity by its id unless it is absent or zero", () => {
    const entry = (entity_id: number | null) => ({
      id: 1,
      user_id: null,
      username: null,
      action: "delete",
      entity_type: "group",
      entity_id,
      details: { name: "Art" },
      created_at: "",
    });
    expect(entityText(entry(7))).toBe("group #7");
    expect(entityText(entry(0))).toBe("group");
    expect(entityText(entry(null))).toBe("group");
    expect(detailsText(entry(null))).toBe('{"name":"Art"}');
  });
  it("reports the thirty days up to today on the UTC calendar, and only with both dates", () => {
    expect(defaultReportPeriod(new Date("2026-03-14T23:30:00Z"))).toEqual({ from: "2026-02-12", to: "2026-03-14" });
    expect(defaultReportPeriod(new Date("2026-03-01T00:10:00Z"))).toEqual({ from: "2026-01-30", to: "2026-03-01" });
    expect(reportFileName("2026-02-12", "2026-03-14")).toBe("activity-report-2026-02-12-to-2026-03-14.json");
    expect(canExport("2026-02-12", "", false)).toBe(false);
    expect(canExport("2026-02-12", "2026-03-14", true)).toBe(false);
    expect(canExport("2026-02-12", "2026-03-14", false)).toBe(true);
  });
});

describe("audit log page", () => {
  it("a filter chosen on page 3 loads page 1; All Actions sends null again", async () => {
    const entries = Array.from({ length: 30 }, (_, i) => ({
      id: i + 1,
      user_id: null,
      username: i === 0 ? null : "root",
      action: "create",
      entity_type: "user",
      entity_id: i,
      details: null,
      created_at: "2026-03-14T10:00:00Z",
    }));
    const core = fakeCore({ admin_list_audit_log: { items: entries, total: 95, page: 1, per_page: 30 } });
    render(<AuditLogPage repoId={5} />);
    await flush();
    expect(screen.getByText("Page 1 of 4")).toBeTruthy();
    expect(screen.getAllByText("System")).toHaveLength(1);
    fireEvent.click(screen.getByLabelText("Next page"));
    await flush();
    fireEvent.click(screen.getByLabelText("Next page"));
    await flush();
    fireEvent.change(screen.getByLabelText("Action filter"), { target: { value: "force_release" } });
    await flush();
    fireEvent.change(screen.getByLabelText("Action filter"), { target: { value: "" } });
    await flush();
    expect(core.sent("admin_list_audit_log").map((a) => [a.page, a.action])).toEqual([
      [1, null],
      [2, null],
      [3, null],
      [1, "force_release"],
      [1, null],
    ]);
  });
});

describe("audit log paging", () => {
  it("keeps the count and the pager while the next page is on its way", async () => {
    const entry = { id: 1, user_id: null, username: "root", action: "create", entity_type: "user" };
    const first = {
      items: [{ ...entry, entity_id: 1, details: null, created_at: "" }],
      total: 95,
      page: 1,
      per_page: 30,
    };
    let answerNext: (value: unknown) => void = () => {};
    fakeCore({
      admin_list_audit_log: (args: Record<string, unknown>) =>
        args.page === 1 ? first : new Promise((resolve) => (answerNext = resolve)),
    });
    render(<AuditLogPage repoId={5} />);
    await flush();
    fireEvent.click(screen.getByLabelText("Next page"));
    await flush();
    expect(screen.getByText("95 entries")).toBeTruthy();
    expect(screen.getByText("Page 2 of 4")).toBeTruthy();
    await act(async () => answerNext({ ...first, items: [], total: 40, page: 2 }));
    expect(screen.getByText("40 entries")).toBeTruthy();
    expect(screen.getByText("Page 2 of 2")).toBeTruthy();
  });
});

const link = (id: number, is_active: boolean) => ({
  id,
  source_repo_id: 1,
  source_repo_name: "Plugins",
  target_repo_id: 2,
  target_repo_name: "Game",
  path_patterns: ["Plugins/A/"],
  is_active,
  created_by: "root",
  created_at: "",
  updated_at: "",
  last_publish_at: null,
});

describe("distribution page", () => {
  it("patterns, the publish text and the create check", () => {
    expect(patternsFromText("Plugins/A/\n\n  Content/B/  \r\n")).toEqual(["Plugins/A/", "Content/B/"]);
    expect(canCreateLink(1, 2, " \n \n")).toBe(false);
    expect(canCreateLink(0, 2, "a")).toBe(false);
    expect(canCreateLink(1, 2, "a")).toBe(true);
    expect(
      publishText({
        source_files_found: 10,
        files_updated: 3,
        files_skipped_locked: 1,
        files_unchanged: 6,
        commit_hash: "",
      }),
    ).toBe("Published: 10 source files found, 3 updated, 1 skipped (locked), 6 unchanged");
    expect(targetAfterSourceChange(2, 2)).toBe(0);
    expect(targetAfterSourceChange(1, 2)).toBe(2);
  });

  it("an inactive link is activated, not published; pending files toggle; a deletion asks first", async () => {
    const core = fakeCore({
      list_distribution_links: [link(7, false)],
      distribution_status: { pending_files: [], total_pending: 0 },
    });
    render(<DistributionLinksPage repos={[repo(1, "Plugins"), repo(2, "Game")]} />);
    await flush();
    expect((screen.getByRole("button", { name: "Publish" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Activate"));
    await flush();
    expect(core.sent("update_distribution_link")).toEqual([{ linkId: 7, pathPatterns: null, isActive: true }]);
    fireEvent.click(screen.getByLabelText("Show pending files"));
    await flush();
    expect(screen.getByText("All files are up to date.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Show pending files"));
    await flush();
    expect(screen.queryByText("All files are up to date.")).toBeNull();
    fireEvent.click(screen.getByLabelText("Delete link"));
    expect(core.sent("delete_distribution_link")).toEqual([]);
    expect(screen.getByText('Delete the link from "Plugins" to "Game"?')).toBeTruthy();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await flush();
    expect(core.sent("delete_distribution_link")).toEqual([{ linkId: 7 }]);
  });

  it("refuses a link without patterns and resets a target chosen again as source", async () => {
    const core = fakeCore({ list_distribution_links: [] });
    render(<DistributionLinksPage repos={[repo(1, "Plugins"), repo(2, "Game")]} />);
    await flush();
    fireEvent.click(screen.getByText("New Link"));
    const dialog = screen.getByRole("dialog", { name: "New Distribution Link" });
    const [source, target] = within(dialog).getAllByRole("combobox") as HTMLSelectElement[];
    fireEvent.change(source, { target: { value: "1" } });
    fireEvent.change(target, { target: { value: "2" } });
    fireEvent.change(source, { target: { value: "2" } });
    expect(target.value).toBe("0");
    fireEvent.change(target, { target: { value: "1" } });
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "  \n " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create Link" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("All fields are required");
    expect(core.sent("create_distribution_link")).toEqual([]);
  });
});

describe("distribution page answers", () => {
  it("pending files asked for one link never show under another opened since", async () => {
    const pending = (path: string) => ({
      pending_files: [{ path, status: "new", source_revision: 1 }],
      total_pending: 1,
    });
    let answerFirst: (value: unknown) => void = () => {};
    fakeCore({
      list_distribution_links: [link(7, true), link(8, true)],
      distribution_status: (args: Record<string, unknown>) =>
        args.linkId === 7 ? new Promise((resolve) => (answerFirst = resolve)) : pending("Plugins/B.uasset"),
    });
    render(<DistributionLinksPage repos={[repo(1, "Plugins"), repo(2, "Game")]} />);
    await flush();
    const [first, second] = screen.getAllByLabelText("Show pending files");
    fireEvent.click(first);
    await flush();
    fireEvent.click(second);
    await flush();
    await act(async () => answerFirst(pending("Plugins/A.uasset")));
    expect(screen.getByText("Plugins/B.uasset")).toBeTruthy();
    expect(screen.queryByText("Plugins/A.uasset")).toBeNull();
  });
});
