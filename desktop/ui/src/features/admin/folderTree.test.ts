import { describe, expect, it } from "vitest";
import type { BuildAccessInfo, PermissionInfo } from "../../commands/records";
import { planApply } from "./applyPlan";
import { adminCandidates, grantArgs, grantLabel, shownGroups, shownUsers } from "./buildAccess";
import {
  buildFolderTree,
  collapseSelection,
  collectFolderPaths,
  folderTick,
  patternToFolder,
  selectAllTick,
  toggleFolder,
} from "./folderTree";
import { createSubjectArgs, deleteRuleMessage, parseSubject, subjectName } from "./permissions";

const project = [
  "Content/Maps/A.umap",
  "Content/Maps/Sub/B.umap",
  "Content/Chars/C.uasset",
  "Source/Game/D.cpp",
  "README.md",
];
const tree = (paths: string[] = project) => buildFolderTree(paths.map((path) => ({ path })));
const rule = (id: number, path_pattern: string, extra: Partial<PermissionInfo> = {}): PermissionInfo => ({
  id,
  repository_id: 5,
  user_id: null,
  username: null,
  group_id: 3,
  group_name: "Artists",
  path_pattern,
  permission_level: "write",
  priority: 1,
  created_at: "",
  ...extra,
});

describe("the folder tree", () => {
  it("takes two levels, sorted, and marks folders that hold files of their own", () => {
    const root = tree();
    expect(collectFolderPaths(root)).toEqual(["Content", "Content/Chars", "Content/Maps", "Source", "Source/Game"]);
    expect(root.ownFiles).toBe(true); // README.md
    expect(root.children.map((c) => c.ownFiles)).toEqual([false, false]);
    expect(tree(["Content/x.uasset", "Content/Maps/A.umap"]).children[0].ownFiles).toBe(true);
  });

  it("ticks a folder with everything below, and reads mixed once one is unticked", () => {
    const root = tree();
    const content = root.children[0];
    const sel = toggleFolder(content, new Set());
    expect([...sel]).toEqual(["Content", "Content/Chars", "Content/Maps"]);
    expect(folderTick(content, sel)).toBe("all");
    sel.delete("Content/Maps");
    expect(folderTick(content, sel)).toBe("some");
    expect(selectAllTick(collectFolderPaths(root), sel)).toBe("some");
    expect(toggleFolder(content, toggleFolder(content, new Set())).size).toBe(0);
  });

  it.each([
    { pattern: "/**", folder: "" },
    { pattern: "Content/**", folder: "Content" },
    { pattern: "Content/Maps/**", folder: "Content/Maps" },
    { pattern: "Content/*.umap", folder: null },
    { pattern: "**", folder: null },
  ])("the pattern $pattern stands on $folder", ({ pattern, folder }) => {
    expect(patternToFolder(pattern)).toBe(folder);
  });

  it.each([
    { paths: project, selected: ["Content/Chars", "Content/Maps"], merged: ["Content"] },
    { paths: project, selected: ["Content", "Content/Chars", "Content/Maps"], merged: ["Content"] },
    // README.md at the top: a rule on the root would reach it, so no merge.
    { paths: project, selected: ["Content", "Source"], merged: ["Content", "Source"] },
    { paths: project.slice(0, 4), selected: ["Content", "Source"], merged: [""] },
    // Content's own file keeps the merge away unless Content itself is ticked.
    {
      paths: ["Content/x.uasset", ...project],
      selected: ["Content/Chars", "Content/Maps"],
      merged: ["Content/Chars", "Content/Maps"],
    },
    { paths: project, selected: ["Content/Maps"], merged: ["Content/Maps"] },
  ])("collapses $selected to $merged", ({ paths, selected, merged }) => {
    expect(collapseSelection(tree(paths), selected)).toEqual(merged);
  });
});

describe("the Apply plan", () => {
  const steps = (selected: string[], rules: PermissionInfo[], level = "read", paths = project) =>
    planApply(tree(paths), selected, rules, level);

  it("ticking Content writes one Content/** at priority 1, collapsed from 3", () => {
    const plan = steps(["Content", "Content/Chars", "Content/Maps"], []);
    expect(plan.steps).toEqual([{ kind: "create", pathPattern: "Content/**", permissionLevel: "read", priority: 1 }]);
    expect(plan.notice).toBe('Applied "read" to 1 folder(s) (collapsed from 3)');
  });

  it("deletes the sub-folder rules a folder covers, and updates a folder's own rule", () => {
    const rules = [
      rule(1, "Content/Maps/**", { priority: 2 }),
      rule(2, "Content/Chars/**", { priority: 2 }),
      rule(3, "Content/**"),
      rule(4, "Content/*.umap"),
      rule(9, "Content/Maps/**", { group_id: 4, group_name: "Other" }),
    ];
    const subject = rules.filter((r) => r.group_id === 3);
    expect(steps(["Content"], subject, "write").steps).toEqual([
      { kind: "delete", permId: 1, pathPattern: "Content/Maps/**" },
      { kind: "delete", permId: 2, pathPattern: "Content/Chars/**" },
      { kind: "update", permId: 3, pathPattern: "Content/**", permissionLevel: "write", priority: 1 },
    ]);
    expect(steps(["Content/Maps"], subject, "write").steps).toEqual([
      { kind: "update", permId: 1, pathPattern: "Content/Maps/**", permissionLevel: "write", priority: 2 },
    ]);
  });

  it("never deletes the rule it updates, and deletes a rule once", () => {
    // Content stays ticked after Content/Chars was unticked: both are written.
    const rules = [rule(1, "Content/Maps/**", { priority: 2 }), rule(2, "Source/Game/**", { priority: 2 })];
    expect(steps(["Content", "Content/Maps"], rules).steps.map((s) => `${s.kind}:${s.pathPattern}`)).toEqual([
      "create:Content/**",
      "update:Content/Maps/**",
    ]);
    const root = steps(["Content", "Source"], rules, "none", project.slice(0, 4));
    expect(root.folders).toEqual([""]);
    expect(root.steps.map((s) => `${s.kind}:${s.pathPattern}`)).toEqual([
      "delete:Content/Maps/**",
      "delete:Source/Game/**",
      "create:/**",
    ]);
    expect(root.steps[2]).toMatchObject({ priority: 0 });
  });

  it("merges on every folder, not only those a filter shows", () => {
    // The page passes the whole tree: Content/Chars, hidden or not, is unticked.
    expect(steps(["Content/Maps"], []).steps).toEqual([
      { kind: "create", pathPattern: "Content/Maps/**", permissionLevel: "read", priority: 2 },
    ]);
    expect(steps(["Content/Maps"], []).notice).toBe('Applied "read" to 1 folder(s)');
  });
});

describe("subjects and grants", () => {
  it("names subjects and says whom a new rule is for", () => {
    const groups = [{ id: 3, name: "Artists", description: null, member_count: 0, created_at: "", updated_at: "" }];
    const users = [{ id: 7, username: "ada" }];
    expect(parseSubject("group:3")).toEqual({ kind: "group", id: 3 });
    expect(parseSubject("")).toBeNull();
    expect(subjectName({ kind: "group", id: 3 }, groups, users)).toBe("Artists");
    expect(subjectName({ kind: "group", id: 4 }, groups, users)).toBe("this group");
    expect(subjectName({ kind: "user", id: 8 }, groups, users)).toBe("this user");
    expect(createSubjectArgs({ kind: "group", id: 3 }, users)).toEqual({ userId: null, groupId: 3, username: null });
    expect(createSubjectArgs({ kind: "user", id: 7 }, users)).toEqual({ userId: null, groupId: null, username: "ada" });
    expect(createSubjectArgs({ kind: "user", id: 8 }, users)).toEqual({ userId: 8, groupId: null, username: null });
    expect(deleteRuleMessage(rule(1, "Content/**"))).toBe('Delete permission rule "Content/**" for group "Artists"?');
    expect(deleteRuleMessage(rule(1, "a/**", { group_name: null, username: null }))).toBe(
      'Delete permission rule "a/**" for "this user"?',
    );
  });

  const grant = (id: number, extra: Partial<BuildAccessInfo>): BuildAccessInfo => ({
    id,
    repository_id: 5,
    user_id: null,
    username: null,
    group_id: null,
    group_name: null,
    granted_by_username: null,
    created_at: "",
    ...extra,
  });

  it.each([
    { g: grant(1, { user_id: 9, username: "tess" }), label: "tess" },
    { g: grant(2, { group_id: 3, group_name: "QA" }), label: "QA" },
    { g: grant(3, { user_id: 4 }), label: "#3" },
  ])("a grant is labelled $label", ({ g, label }) => {
    expect(grantLabel(g)).toBe(label);
  });

  it("offers only who is not granted yet, and sends the one id of the mode", () => {
    const u = (id: number, role: string) => ({
      id,
      username: `u${id}`,
      email: "",
      role,
      is_active: true,
      created_at: "",
      last_login_at: null,
    });
    const users = [u(1, "project_admin"), u(2, "project_admin"), u(3, "admin")];
    const admins = [
      {
        user_id: 1,
        username: "u1",
        repository_id: 5,
        repository_name: "Game",
        granted_by_username: null,
        created_at: "",
      },
    ];
    expect(adminCandidates(users, admins).map((x) => x.id)).toEqual([2]);
    const grants = [grant(1, { user_id: 2 }), grant(2, { group_id: 3 })];
    expect(shownUsers(users, grants).map((x) => x.id)).toEqual([1, 3]);
    const group = (id: number) => ({
      id,
      name: `g${id}`,
      description: null,
      member_count: 0,
      created_at: "",
      updated_at: "",
    });
    expect(shownGroups([group(3), group(4)], grants).map((x) => x.id)).toEqual([4]);
    expect(grantArgs("user", "7", " x ")).toEqual({ userId: 7, groupId: null, username: null });
    expect(grantArgs("group", "3", "")).toEqual({ userId: null, groupId: 3, username: null });
    expect(grantArgs("username", "", " tess ")).toEqual({ userId: null, groupId: null, username: "tess" });
  });
});
