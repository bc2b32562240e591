// The Unreal toolbar of the workspace header and its more-actions items.
import {
  AlertTriangle,
  CheckCircle2,
  Download,
  FolderOpen,
  Hammer,
  Package,
  Plug,
  Play,
  Square,
  Upload,
} from "lucide-react";
import { Spinner } from "../../../components/Spinner";
import {
  isLinuxAgent,
  pluginCheckingLabel,
  pluginGroup,
  pluginLabel,
  pluginTooltip,
  type PluginGroup,
} from "./unrealTexts";
import type { UnrealTools } from "./useUnrealTools";

const groupTone: Record<PluginGroup, string> = {
  ok: "border-green-500/40 text-green-700 dark:text-green-400",
  update: "border-amber-500/40 text-amber-700 dark:text-amber-400",
  attention: "border-amber-500/40 text-amber-700 dark:text-amber-400",
  neutral: "border-border text-ink-secondary",
};

const groupIcon: Record<PluginGroup, typeof Plug> = {
  ok: CheckCircle2,
  update: Download,
  attention: AlertTriangle,
  neutral: Plug,
};

const button =
  "flex items-center gap-1.5 rounded-md border border-border px-3 py-1 text-sm hover:bg-subtle disabled:opacity-50";

function PluginButton({ tools }: { tools: UnrealTools }) {
  const { checkingPlugin, pluginStatus } = tools;
  const group = checkingPlugin ? "neutral" : pluginGroup(pluginStatus);
  const Icon = groupIcon[group];
  return (
    <button
      type="button"
      data-testid="plugin-status"
      data-group={group}
      title={pluginTooltip(pluginStatus)}
      disabled={checkingPlugin}
      onClick={tools.pluginClicked}
      className={`flex items-center gap-1.5 rounded-md border px-2 py-1 text-sm hover:bg-subtle disabled:opacity-70 ${groupTone[group]}`}
    >
      {checkingPlugin ? <Spinner /> : <Icon aria-hidden className="h-4 w-4" />}
      <span className="hidden lg:inline">{checkingPlugin ? pluginCheckingLabel : pluginLabel(pluginStatus)}</span>
    </button>
  );
}

export function UnrealToolbar({
  tools,
  installingBinaries = false,
}: {
  tools: UnrealTools;
  installingBinaries?: boolean;
}) {
  const { project, building, launching, editorRunning, stopping, publishing } = tools;
  if (!project) return null;
  const editorLabel = launching ? "Opening..." : editorRunning ? "Editor running" : "Open Editor";
  const editorTitle = launching
    ? "Unreal Editor is starting (this can take a while)"
    : editorRunning
      ? "Unreal Editor is already running for this workspace"
      : "Launch Unreal Editor";
  const hasEngine = !!project.engine_path;
  return (
    <div role="toolbar" aria-label="Unreal" className="flex items-center gap-2">
      <PluginButton tools={tools} />
      <button
        type="button"
        title="Open Project Folder"
        aria-label="Open Project Folder"
        onClick={tools.openProjectFolder}
        className="rounded-md border border-border p-1.5 hover:bg-subtle"
      >
        <FolderOpen aria-hidden className="h-4 w-4" />
      </button>
      <button
        type="button"
        title={editorTitle}
        disabled={building || launching || editorRunning || installingBinaries}
        onClick={() => void tools.launchEditor()}
        className={button}
      >
        {launching ? <Spinner /> : <Play aria-hidden className="h-4 w-4" />}
        {editorLabel}
      </button>
      {project.is_cpp && (
        <button
          type="button"
          title="Compile Project"
          disabled={building}
          onClick={() => tools.runTool("compile_project")}
          className={button}
        >
          <Hammer aria-hidden className="h-4 w-4" />
          Compile
        </button>
      )}
      <button
        type="button"
        title={hasEngine ? "Package Game" : "Set Engine Path first"}
        disabled={building || !hasEngine}
        onClick={() => tools.setPackageShown(true)}
        className={button}
      >
        <Package aria-hidden className="h-4 w-4" />
        Package
      </button>
      <button
        type="button"
        title="Publish a packaged build for internal playtesting"
        disabled={building || publishing}
        onClick={tools.openPublish}
        className={button}
      >
        <Upload aria-hidden className="h-4 w-4" />
        Publish Build
      </button>
      {building && (
        <button
          type="button"
          title="Stop the running build"
          disabled={stopping}
          onClick={() => void tools.stopBuild()}
          className="flex items-center gap-1.5 rounded-md bg-red-600 px-3 py-1 text-sm font-semibold text-white hover:bg-red-700 disabled:opacity-60"
        >
          <Square aria-hidden className="h-3.5 w-3.5" />
          {stopping ? "Stopping..." : "Stop"}
        </button>
      )}
    </div>
  );
}

const item = "flex w-full flex-col px-3 py-1.5 text-left text-sm hover:bg-subtle disabled:opacity-50";

// The items above "Force Sync": the C++ project's tools, then a separator.
// "Publish Editor Binaries" runs what its owner hands in.
export function UnrealMenuTop({
  tools,
  closeMenu,
  onPublishEditorBinaries,
  publishBinariesDisabled = false,
}: {
  tools: UnrealTools;
  closeMenu(): void;
  onPublishEditorBinaries?: () => void;
  publishBinariesDisabled?: boolean;
}) {
  const { project, building } = tools;
  if (!project) return null;
  return (
    <>
      {project.is_cpp && (
        <button
          type="button"
          role="menuitem"
          disabled={building}
          onClick={() => {
            closeMenu();
            tools.runTool("generate_project_files");
          }}
          className={item}
        >
          Generate Project Files
        </button>
      )}
      {project.is_cpp && !isLinuxAgent(navigator.userAgent) && (
        <button
          type="button"
          role="menuitem"
          title="Compile, then publish the editor binaries for the latest code commit"
          disabled={building || tools.publishing || publishBinariesDisabled || !onPublishEditorBinaries}
          onClick={() => {
            closeMenu();
            onPublishEditorBinaries?.();
          }}
          className={item}
        >
          Publish Editor Binaries
        </button>
      )}
      <div role="separator" className="my-1 border-t border-border-subtle" />
    </>
  );
}

// The items below "Force Sync": a separator and the engine path.
export function UnrealMenuBottom({ tools, closeMenu }: { tools: UnrealTools; closeMenu(): void }) {
  const { project } = tools;
  if (!project) return null;
  return (
    <>
      <div role="separator" className="my-1 border-t border-border-subtle" />
      <button
        type="button"
        role="menuitem"
        onClick={() => {
          closeMenu();
          void tools.chooseEnginePath();
        }}
        className={item}
      >
        Set Engine Path...
        <span className="truncate text-xs text-ink-tertiary">{project.engine_path || "Not configured"}</span>
      </button>
    </>
  );
}
