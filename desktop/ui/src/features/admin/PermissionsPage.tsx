// The permission rules of one project for one group or user: folders are
// ticked in a two-level tree and a level applied, rather than patterns typed.
import {
  ChevronDown,
  ChevronRight,
  FlaskConical,
  Folder,
  FolderOpen,
  RefreshCw,
  Search,
  Shield,
  Trash2,
  UserPlus,
  X,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  call,
  failureText,
  type GroupInfo,
  type PermissionInfo,
  type RepoFileInfo,
  type SimpleUserInfo,
  type TestPermissionResult,
} from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ErrorLine, PageSpinner, fieldClass, plainButton, primaryButton } from "./adminForm";
import { planApply, ruleByFolder } from "./applyPlan";
import { TickBox } from "./fileTreeTick";
import { filterFiles } from "./fileTree";
import {
  buildFolderTree,
  collectFolderPaths,
  folderTick,
  selectAllTick,
  toggleAllFolders,
  toggleFolder,
  type FolderNode,
} from "./folderTree";
import { PermissionBadge } from "./PermissionsBadge";
import {
  appendUser,
  belongsTo,
  createSubjectArgs,
  deleteRuleMessage,
  emptyStateText,
  parseSubject,
  subjectKey,
  subjectName,
  type PageUser,
  type Subject,
} from "./permissions";
import { useGroupList, useUserList } from "./api/people";
import { usePermissionRules } from "./api/permissions";
import { useRepositoryFiles } from "./api/repositories";

const levels = ["write", "read", "none"] as const;
const noGroups: GroupInfo[] = [];
const noFiles: RepoFileInfo[] = [];
const noRules: PermissionInfo[] = [];
const levelLook: Record<string, { on: string; off: string }> = {
  write: { on: "bg-green-600 text-white", off: "bg-green-100 text-green-800 dark:bg-green-900/40 dark:text-green-300" },
  read: {
    on: "bg-yellow-500 text-white",
    off: "bg-yellow-100 text-yellow-800 dark:bg-yellow-900/40 dark:text-yellow-300",
  },
  none: { on: "bg-red-600 text-white", off: "bg-red-100 text-red-800 dark:bg-red-900/40 dark:text-red-300" },
};

export function PermissionsPage({
  repoId,
  superAdmin,
  onNavigateToGroups,
}: {
  repoId: number;
  superAdmin: boolean;
  onNavigateToGroups?(): void;
}) {
  const groupList = useGroupList();
  const groups = groupList.data ?? noGroups;
  const userList = useUserList();
  // Users found by name join the listed ones for as long as the page is shown.
  const [named, setNamed] = useState<SimpleUserInfo[]>([]);
  const users = useMemo(
    () => named.reduce<PageUser[]>((list, u) => appendUser(list, u), userList.data ?? []),
    [named, userList.data],
  );
  const subjectsLoading = groupList.loading || userList.loading;
  const [subject, setSubject] = useState<Subject | null>(null);
  const [byNameOpen, setByNameOpen] = useState(false);
  const [byName, setByName] = useState("");
  const fileList = useRepositoryFiles(repoId, false);
  const files = fileList.data ?? noFiles;
  const ruleList = usePermissionRules(repoId);
  const rules = ruleList.data ?? noRules;
  const [actionError, setError] = useState("");
  const error = actionError || groupList.error || userList.error || fileList.error || ruleList.error;
  const [notice, setNotice] = useState("");
  const [filter, setFilter] = useState("");
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [level, setLevel] = useState<string>("write");
  const [applying, setApplying] = useState(false);
  const [ruleToDelete, setRuleToDelete] = useState<PermissionInfo | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [testUser, setTestUser] = useState("");
  const [testPath, setTestPath] = useState("");
  const [testResult, setTestResult] = useState<TestPermissionResult | null>(null);
  const [testing, setTesting] = useState(false);
  // Ticks belong to one subject: another subject starts from none.
  const key = subjectKey(subject);
  useEffect(() => {
    setSelection(new Set());
  }, [key]);

  // Once both lists are in, the first group is chosen, else the first user.
  const subjectPicked = useRef(false);
  useEffect(() => {
    if (subjectsLoading || subjectPicked.current) return;
    subjectPicked.current = true;
    const listedUsers = userList.data ?? [];
    if (groups.length > 0) setSubject({ kind: "group", id: groups[0].id });
    else if (listedUsers.length > 0) setSubject({ kind: "user", id: listedUsers[0].id });
  }, [subjectsLoading, groups, userList.data]);

  // Folders ticked in one project mean nothing in another.
  useEffect(() => {
    setSelection(new Set());
  }, [repoId]);

  const loadRules = ruleList.reload;
  function refresh() {
    void fileList.reload();
    void ruleList.reload();
  }

  const fullTree = useMemo(() => buildFolderTree(files), [files]);
  const tree = useMemo(
    () => (filter === "" ? fullTree : buildFolderTree(filterFiles(files, filter))),
    [files, filter, fullTree],
  );
  const allFolders = useMemo(() => collectFolderPaths(tree), [tree]);
  const subjectRules = useMemo(() => rules.filter((r) => belongsTo(r, subject)), [rules, subject]);
  const byFolder = useMemo(() => ruleByFolder(subjectRules), [subjectRules]);
  const name = subjectName(subject, groups, users);

  async function apply() {
    if (!subject || applying || selection.size === 0) return;
    setApplying(true);
    setError("");
    setNotice("");
    const plan = planApply(fullTree, [...selection], subjectRules, level);
    const whom = createSubjectArgs(subject, users);
    try {
      for (const step of plan.steps) {
        if (step.kind === "delete") await call("admin_delete_permission", { repoId, permId: step.permId });
        else {
          const write = {
            repoId,
            pathPattern: step.pathPattern,
            permissionLevel: step.permissionLevel,
            priority: step.priority,
          };
          if (step.kind === "update") await call("admin_update_permission", { ...write, permId: step.permId });
          else await call("admin_create_permission", { ...write, ...whom });
        }
      }
      setNotice(plan.notice);
      setSelection(new Set());
      await loadRules();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setApplying(false);
    }
  }

  async function resolveByName() {
    const username = byName.trim();
    if (!username) return;
    setError("");
    try {
      const found = await call("admin_resolve_user", { repoId, username });
      setNamed((list) => [...list, found]);
      setSubject({ kind: "user", id: found.id });
      setByNameOpen(false);
      setByName("");
      setNotice(`${found.username} selected: pick folders, then Apply`);
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function deleteRule() {
    if (!ruleToDelete || deleting) return;
    setDeleting(true);
    setError("");
    try {
      await call("admin_delete_permission", { repoId, permId: ruleToDelete.id });
      setRuleToDelete(null);
      setNotice("Rule deleted");
      await loadRules();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setDeleting(false);
    }
  }

  async function test() {
    setTesting(true);
    try {
      setTestResult(await call("admin_test_permission", { repoId, userId: parseInt(testUser, 10), path: testPath }));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setTesting(false);
    }
  }

  const banner = (
    <>
      <ErrorLine text={error} />
      {notice && (
        <p role="status" className="rounded-md bg-green-50 p-2 text-sm text-green-700 dark:bg-green-900/30">
          {notice}
        </p>
      )}
    </>
  );

  if (!subjectsLoading && groups.length === 0 && users.length === 0) {
    return (
      <div className="space-y-3">
        {banner}
        <div className="flex flex-col items-center gap-2 rounded-lg border border-border-subtle bg-surface p-8 text-center">
          <UserPlus aria-hidden className="h-8 w-8 text-ink-tertiary" />
          <h3 className="font-semibold">Nobody to grant to</h3>
          <p className="max-w-md text-sm text-ink-secondary">{emptyStateText(superAdmin)}</p>
          {superAdmin && onNavigateToGroups && (
            <button type="button" className={`${primaryButton} flex items-center gap-1`} onClick={onNavigateToGroups}>
              <UserPlus aria-hidden className="h-4 w-4" /> Go to Groups tab
            </button>
          )}
        </div>
      </div>
    );
  }

  return (
    <div className="space-y-3">
      {banner}
      <div className="flex flex-wrap items-center gap-2">
        <select
          aria-label="Subject"
          className={`${fieldClass} max-w-[16rem]`}
          value={subjectKey(subject)}
          onChange={(e) => setSubject(parseSubject(e.target.value))}
        >
          {!subject && <option value="">Select a group or user...</option>}
          {groups.length > 0 && (
            <optgroup label="Groups">
              {groups.map((g) => (
                <option key={g.id} value={`group:${g.id}`}>
                  {g.name}
                </option>
              ))}
            </optgroup>
          )}
          {users.length > 0 && (
            <optgroup label="Users">
              {users.map((u) => (
                <option key={u.id} value={`user:${u.id}`}>
                  {u.username}
                </option>
              ))}
            </optgroup>
          )}
        </select>
        {byNameOpen ? (
          <span className="flex items-center gap-1">
            <input
              autoFocus
              className={`${fieldClass} w-48`}
              placeholder="Exact username"
              value={byName}
              onChange={(e) => setByName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void resolveByName();
              }}
            />
            <button
              type="button"
              className={primaryButton}
              disabled={byName.trim() === ""}
              onClick={() => void resolveByName()}
            >
              Add
            </button>
            <button
              type="button"
              aria-label="Close"
              className={plainButton}
              onClick={() => {
                setByNameOpen(false);
                setByName("");
              }}
            >
              <X aria-hidden className="h-4 w-4" />
            </button>
          </span>
        ) : (
          <button
            type="button"
            className={plainButton}
            title="Grant to someone who is not in the list, by exact username"
            onClick={() => setByNameOpen(true)}
          >
            + By username
          </button>
        )}
        <label className="flex flex-1 items-center gap-2 rounded-md border border-border bg-base px-2 py-1.5">
          <Search aria-hidden className="h-4 w-4 text-ink-tertiary" />
          <input
            className="flex-1 bg-transparent text-sm focus:outline-none"
            placeholder="Filter folders..."
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
        </label>
        <button type="button" aria-label="Refresh" title="Refresh" className={plainButton} onClick={refresh}>
          <RefreshCw aria-hidden className="h-4 w-4" />
        </button>
      </div>

      {selection.size > 0 && (
        <div className="flex flex-wrap items-center gap-2 rounded-md border border-border-subtle bg-surface p-2 text-sm">
          <Shield aria-hidden className="h-4 w-4 text-accent" />
          <span>{selection.size} folder(s) selected</span>
          {levels.map((l) => (
            <button
              key={l}
              type="button"
              aria-pressed={level === l}
              className={`rounded-md px-2 py-1 text-xs font-semibold ${level === l ? levelLook[l].on : levelLook[l].off}`}
              onClick={() => setLevel(l)}
            >
              {l}
            </button>
          ))}
          <button
            type="button"
            className={`${primaryButton} ml-auto`}
            disabled={applying || !subject}
            title={subject ? undefined : "Select a group or a user first: a rule is always for one of them"}
            onClick={() => void apply()}
          >
            {applying ? "Applying..." : "Apply"}
          </button>
        </div>
      )}

      <div className="rounded-lg border border-border-subtle bg-surface">
        {fileList.loading ? (
          <PageSpinner />
        ) : (
          <>
            <div className="flex items-center gap-2 border-b border-border-subtle px-3 py-2 text-xs uppercase text-ink-tertiary">
              <TickBox
                state={allFolders.length === 0 ? "none" : selectAllTick(allFolders, selection)}
                label="Select all folders"
                onToggle={() => setSelection((s) => toggleAllFolders(allFolders, s))}
              />
              <span className="flex-1">Folders</span>
              <span>Permission</span>
            </div>
            <div className="overflow-y-auto" style={{ maxHeight: "calc(100vh - 28rem)" }}>
              {tree.children.length === 0 ? (
                <p className="p-6 text-center text-sm text-ink-tertiary">
                  {files.length === 0 ? "No files in this repository" : "No folders match the filter"}
                </p>
              ) : (
                <FolderRows
                  nodes={tree.children}
                  depth={0}
                  selection={selection}
                  expanded={expanded}
                  byFolder={byFolder}
                  onTick={(node) => setSelection((s) => toggleFolder(node, s))}
                  onOpen={(path) =>
                    setExpanded((e) => {
                      const next = new Set(e);
                      if (!next.delete(path)) next.add(path);
                      return next;
                    })
                  }
                />
              )}
            </div>
          </>
        )}
      </div>

      {subjectRules.length > 0 && (
        <div className="rounded-lg border border-border-subtle bg-surface">
          <h3 className="border-b border-border-subtle p-3 text-sm font-semibold">Active rules for {name}</h3>
          <table className="w-full text-sm">
            <thead className="text-left text-xs uppercase text-ink-tertiary">
              <tr>
                <th className="p-3">Path Pattern</th>
                <th className="p-3">Permission</th>
                <th className="p-3">Priority</th>
                <th className="p-3 text-right">Actions</th>
              </tr>
            </thead>
            <tbody>
              {subjectRules.map((r) => (
                <tr key={r.id} data-rule={r.path_pattern} className="border-t border-border-subtle">
                  <td className="p-3 font-mono">{r.path_pattern}</td>
                  <td className="p-3">
                    <PermissionBadge level={r.permission_level} />
                  </td>
                  <td className="p-3">{r.priority}</td>
                  <td className="p-3 text-right">
                    <button
                      type="button"
                      aria-label="Delete rule"
                      title="Delete rule"
                      className="rounded p-1.5 text-red-600 hover:bg-subtle"
                      onClick={() => setRuleToDelete(r)}
                    >
                      <Trash2 aria-hidden className="h-4 w-4" />
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}

      <div className="space-y-2 rounded-lg border border-border-subtle bg-surface p-3">
        <h3 className="flex items-center gap-2 text-sm font-semibold">
          <FlaskConical aria-hidden className="h-4 w-4" /> Test Permission
        </h3>
        <div className="flex flex-wrap items-end gap-2">
          <label className="text-sm">
            <span className="mb-1 block">User</span>
            <select className={fieldClass} value={testUser} onChange={(e) => setTestUser(e.target.value)}>
              <option value="">Select user...</option>
              {users.map((u) => (
                <option key={u.id} value={u.id}>
                  {u.username}
                </option>
              ))}
            </select>
          </label>
          <label className="flex-1 text-sm">
            <span className="mb-1 block">Path</span>
            <input
              className={fieldClass}
              placeholder="/Content/Maps/Level01.umap"
              value={testPath}
              onChange={(e) => setTestPath(e.target.value)}
            />
          </label>
          <button
            type="button"
            className={primaryButton}
            disabled={testing || testUser === "" || testPath === ""}
            onClick={() => void test()}
          >
            {testing ? "Testing..." : "Test"}
          </button>
        </div>
        {testResult && (
          <p data-testid="test-result" className="text-sm">
            {testResult.username} on <span className="font-mono">{testResult.path}</span>:{" "}
            <PermissionBadge level={testResult.effective_permission} />{" "}
            <span className="text-ink-tertiary">
              ({testResult.source}
              {testResult.matched_pattern ? `, pattern: ${testResult.matched_pattern}` : ""})
            </span>
          </p>
        )}
      </div>

      <ConfirmDialog
        isOpen={ruleToDelete !== null}
        onConfirm={() => void deleteRule()}
        onCancel={() => setRuleToDelete(null)}
        title="Delete Rule"
        message={ruleToDelete ? deleteRuleMessage(ruleToDelete) : ""}
        confirmText="Delete"
        destructive
        busy={deleting}
      />
    </div>
  );
}

function FolderRows({
  nodes,
  depth,
  selection,
  expanded,
  byFolder,
  onTick,
  onOpen,
}: {
  nodes: FolderNode[];
  depth: number;
  selection: ReadonlySet<string>;
  expanded: ReadonlySet<string>;
  byFolder: ReadonlyMap<string, PermissionInfo>;
  onTick(node: FolderNode): void;
  onOpen(path: string): void;
}) {
  return (
    <>
      {nodes.map((node) => {
        const open = expanded.has(node.fullPath);
        const Arrow = open ? ChevronDown : ChevronRight;
        const Icon = open ? FolderOpen : Folder;
        const rule = byFolder.get(node.fullPath);
        return (
          <div key={node.fullPath}>
            <div
              data-folder={node.fullPath}
              className="flex cursor-pointer items-center gap-2 px-3 py-1.5 text-sm hover:bg-subtle"
              onClick={() => onOpen(node.fullPath)}
            >
              <TickBox
                state={folderTick(node, selection)}
                label={`Select ${node.fullPath}`}
                onToggle={() => onTick(node)}
              />
              <span style={{ width: depth * 20 }} className="shrink-0" />
              <Arrow aria-hidden className="h-4 w-4 shrink-0 text-ink-tertiary" />
              <Icon aria-hidden className="h-4 w-4 shrink-0 text-yellow-500" />
              <span className="flex-1 truncate">{node.name}</span>
              {rule && <PermissionBadge level={rule.permission_level} />}
            </div>
            {open && (
              <FolderRows
                nodes={node.children}
                depth={depth + 1}
                selection={selection}
                expanded={expanded}
                byFolder={byFolder}
                onTick={onTick}
                onOpen={onOpen}
              />
            )}
          </div>
        );
      })}
    </>
  );
}
