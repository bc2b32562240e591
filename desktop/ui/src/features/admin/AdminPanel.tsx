import {
  Activity,
  Box,
  Database,
  FileStack,
  LayoutDashboard,
  ListChecks,
  Lock,
  ScrollText,
  Share2,
  Shield,
  ShieldCheck,
  Users,
  UsersRound,
  Webhook,
  type LucideIcon,
} from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { call, type AdminRepoInfo } from "../../commands";
import { CentredSpinner } from "../../components/Spinner";
import { isAdminRole, isServerAdmin } from "../../lib/roles";
import { entryShown, keptSelection, startingEntry, visibleEntries, type AdminEntry, type EntryId } from "./adminNav";
import { AdminDashboard } from "./AdminDashboard";
import { AuditLogPage } from "./AuditLogPage";
import { BuildAccessPage } from "./BuildAccessPage";
import { DistributionLinksPage } from "./DistributionLinksPage";
import { GroupsPage } from "./GroupsPage";
import { LeadDashboardPage } from "./LeadDashboardPage";
import { LocksPage } from "./LocksPage";
import { PermissionsPage } from "./PermissionsPage";
import { ProjectAdminsPage } from "./ProjectAdminsPage";
import { RepositoryFilesPage } from "./RepositoryFilesPage";
import { StoragePage } from "./StoragePage";
import { RepositoriesPage } from "./RepositoriesPage";
import { UsersPage } from "./UsersPage";
import { ValidationRulesPage } from "./ValidationRulesPage";
import { WebhooksPage } from "./WebhooksPage";
import { logFailure } from "../../lib/log";

const icons: Record<EntryId, LucideIcon> = {
  dashboard: LayoutDashboard,
  repositories: Database,
  users: Users,
  groups: UsersRound,
  locks: Lock,
  audit: ScrollText,
  distribution: Share2,
  activity: Activity,
  permissions: ShieldCheck,
  rules: ListChecks,
  webhooks: Webhook,
  files: FileStack,
};

type Access = "checking" | "allowed" | "refused";

const tab = (active: boolean) =>
  `flex shrink-0 items-center gap-2 rounded-md px-3 py-1.5 text-sm transition ${
    active ? "bg-subtle text-accent shadow-sm" : "text-ink-secondary hover:bg-subtle"
  }`;

function EntryStrip({
  entries,
  active,
  onChoose,
}: {
  entries: AdminEntry[];
  active: EntryId;
  onChoose(id: EntryId): void;
}) {
  return (
    <div className="flex min-w-0 flex-wrap gap-1">
      {entries.map((e) => {
        const Icon = icons[e.id];
        return (
          <button
            key={e.id}
            type="button"
            data-entry={e.id}
            aria-pressed={e.id === active}
            className={tab(e.id === active)}
            onClick={() => onChoose(e.id)}
          >
            <Icon aria-hidden className="h-4 w-4" />
            {e.label}
          </button>
        );
      })}
    </div>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-3">
      <span className="w-16 shrink-0 text-xs font-semibold uppercase tracking-wider text-ink-tertiary">{label}</span>
      {children}
    </div>
  );
}

export function AdminPanel() {
  const navigate = useNavigate();
  const [access, setAccess] = useState<Access>("checking");
  const [superAdmin, setSuperAdmin] = useState(false);
  const [active, setActive] = useState<EntryId>("dashboard");
  const [repos, setRepos] = useState<AdminRepoInfo[]>([]);
  const [repoId, setRepoId] = useState<number | null>(null);
  const [filesView, setFilesView] = useState<"browse" | "storage">("browse");

  useEffect(() => {
    let live = true;
    call("get_current_user")
      .then((user) => {
        if (!live) return;
        if (!isAdminRole(user?.role)) {
          setAccess("refused");
          navigate("/workspace", { replace: true });
          return;
        }
        const isSuper = isServerAdmin(user?.role);
        setSuperAdmin(isSuper);
        setActive(startingEntry(isSuper));
        setAccess("allowed");
      })
      .catch(() => {
        if (!live) return;
        setAccess("refused");
        navigate("/workspace", { replace: true });
      });
    return () => {
      live = false;
    };
  }, [navigate]);

  const loadRepos = useCallback(() => {
    // Without the flag the command asks for inactive repositories too; the
    // pages must never act on a deactivated project.
    call("admin_list_repositories", { includeInactive: false })
      .then((all) => {
        const list = all.filter((r) => r.is_active);
        setRepos(list);
        setRepoId((selected) => keptSelection(list, selected));
      })
      .catch((e) => logFailure("Listing the repositories", e));
  }, []);
  useEffect(() => {
    if (access === "allowed") loadRepos();
  }, [access, loadRepos]);

  if (access === "checking") return <CentredSpinner />;
  if (access === "refused") return null;

  return (
    <div className="flex h-full flex-col gap-4 overflow-y-auto p-6">
      <h1 className="flex items-center gap-2 text-2xl font-semibold">
        <Shield aria-hidden className="h-6 w-6 text-accent" />
        Admin Panel
      </h1>
      <Row label="Server">
        <EntryStrip entries={visibleEntries(superAdmin, "server")} active={active} onChoose={setActive} />
      </Row>
      <Row label="Project">
        {repos.length > 0 && (
          <label className="flex shrink-0 items-center gap-2 rounded-md border border-accent px-2 py-1">
            <Box aria-hidden className="h-4 w-4 text-accent" />
            <select
              aria-label="Selected project"
              className="bg-transparent text-sm focus:outline-none"
              value={repoId ?? ""}
              onChange={(e) => setRepoId(Number(e.target.value))}
            >
              {repos.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <EntryStrip entries={visibleEntries(superAdmin, "project")} active={active} onChoose={setActive} />
      </Row>
      {entryShown(active, superAdmin, repoId) && (
        <AdminPage
          entry={active}
          superAdmin={superAdmin}
          repoId={repoId}
          repos={repos}
          filesView={filesView}
          onFilesView={setFilesView}
          onEntry={setActive}
          onReposChanged={loadRepos}
        />
      )}
    </div>
  );
}

// The page of the active entry. Pages built later plug in here.
function AdminPage({
  entry,
  superAdmin,
  repoId,
  repos,
  filesView,
  onFilesView,
  onEntry,
  onReposChanged,
}: {
  entry: EntryId;
  superAdmin: boolean;
  repoId: number | null;
  repos: AdminRepoInfo[];
  filesView: "browse" | "storage";
  onFilesView(view: "browse" | "storage"): void;
  onEntry(id: EntryId): void;
  onReposChanged(): void;
}) {
  switch (entry) {
    case "dashboard":
      return <AdminDashboard />;
    case "repositories":
      return <RepositoriesPage onReposChanged={onReposChanged} />;
    case "users":
      return <UsersPage superAdmin={superAdmin} />;
    case "groups":
      return <GroupsPage />;
    case "locks":
      return <LocksPage />;
    case "distribution":
      return <DistributionLinksPage repos={repos} />;
    case "audit":
      return repoId === null ? null : <AuditLogPage repoId={repoId} />;
    case "permissions":
      return repoId === null ? null : (
        <div className="space-y-4">
          {superAdmin && <ProjectAdminsPage repoId={repoId} />}
          <BuildAccessPage repoId={repoId} />
          <PermissionsPage repoId={repoId} superAdmin={superAdmin} onNavigateToGroups={() => onEntry("groups")} />
        </div>
      );
    case "activity":
      return repoId === null ? null : <LeadDashboardPage repoId={repoId} />;
    case "rules":
      return repoId === null ? null : <ValidationRulesPage repoId={repoId} />;
    case "webhooks":
      return repoId === null ? null : <WebhooksPage repoId={repoId} />;
    case "files":
      return (
        <div className="space-y-3">
          <div className="flex gap-1">
            {(["browse", "storage"] as const).map((view) => (
              <button
                key={view}
                type="button"
                aria-pressed={filesView === view}
                className={tab(filesView === view)}
                onClick={() => onFilesView(view)}
              >
                {view === "browse" ? "Browse" : "Storage"}
              </button>
            ))}
          </div>
          {filesView === "browse" && repoId !== null && <RepositoryFilesPage repoId={repoId} />}
          {filesView === "storage" && repoId !== null && <StoragePage repoId={repoId} />}
        </div>
      );
    default:
      return null;
  }
}
