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
import type { ReactElement } from "react";
import { Spinner } from "../../../components/Spinner";
import { headerButton, type HeaderAction, type MenuAction } from "../headerActions";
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

function PluginButton({ tools }: { tools: UnrealTools }) {
  const { checkingPlugin, pluginStatus } = tools;
  const group = checkingPlugin ? "neutral" : pluginGroup(pluginStatus);
  const Icon = groupIcon[group];
  return (
    <button
      type="button"
      data-fit="plugin"
      data-testid="plugin-status"
      data-group={group}
      title={pluginTooltip(pluginStatus)}
      disabled={checkingPlugin}
      onClick={tools.pluginClicked}
      className={`flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-md border px-2 py-1 text-sm hover:bg-subtle disabled:opacity-70 ${groupTone[group]}`}
    >
      {checkingPlugin ? <Spinner /> : <Icon aria-hidden className="h-4 w-4" />}
      <span className="hidden lg:inline">{checkingPlugin ? pluginCheckingLabel : pluginLabel(pluginStatus)}</span>
    </button>
  );
}

function inlineButton(key: string, menu: MenuAction, className = headerButton): ReactElement {
  return (
    <button
      key={key}
      type="button"
      data-fit={key}
      title={menu.title}
      disabled={menu.disabled}
      onClick={menu.run}
      className={className}
    >
      {menu.icon}
      {menu.label}
    </button>
  );
}

const menuAndButton = (key: string, menu: MenuAction): HeaderAction => ({
  key,
  inline: inlineButton(key, menu),
  menu,
});

// The toolbar's controls in their order, each with its menu form; none
// without a project.
export function unrealActions(tools: UnrealTools, installingBinaries = false): HeaderAction[] {
  const { project, building, launching, editorRunning, stopping, publishing, checkingPlugin, pluginStatus } = tools;
  if (!project) return [];
  const PluginIcon = groupIcon[checkingPlugin ? "neutral" : pluginGroup(pluginStatus)];
  const folder: MenuAction = {
    label: "Open Project Folder",
    title: "Open Project Folder",
    icon: <FolderOpen aria-hidden className="h-4 w-4" />,
    run: tools.openProjectFolder,
  };
  const actions: HeaderAction[] = [
    {
      key: "plugin",
      inline: <PluginButton key="plugin" tools={tools} />,
      menu: {
        label: checkingPlugin ? pluginCheckingLabel : pluginLabel(pluginStatus),
        title: pluginTooltip(pluginStatus),
        icon: checkingPlugin ? <Spinner /> : <PluginIcon aria-hidden className="h-4 w-4" />,
        disabled: checkingPlugin,
        run: tools.pluginClicked,
      },
    },
    {
      key: "folder",
      inline: (
        <button
          key="folder"
          type="button"
          data-fit="folder"
          title={folder.title}
          aria-label={folder.title}
          onClick={folder.run}
          className="shrink-0 rounded-md border border-border p-1.5 hover:bg-subtle"
        >
          {folder.icon}
        </button>
      ),
      menu: folder,
    },
    menuAndButton("editor", {
      label: launching ? "Opening..." : editorRunning ? "Editor running" : "Open Editor",
      title: launching
        ? "Unreal Editor is starting (this can take a while)"
        : editorRunning
          ? "Unreal Editor is already running for this workspace"
          : "Launch Unreal Editor",
      icon: launching ? <Spinner /> : <Play aria-hidden className="h-4 w-4" />,
      disabled: building || launching || editorRunning || installingBinaries,
      run: () => void tools.launchEditor(),
    }),
  ];
  if (project.is_cpp) {
    actions.push(
      menuAndButton("compile", {
        label: "Compile",
        title: "Compile Project",
        icon: <Hammer aria-hidden className="h-4 w-4" />,
        disabled: building,
        run: () => tools.runTool("compile_project"),
      }),
    );
  }
  const hasEngine = !!project.engine_path;
  actions.push(
    menuAndButton("package", {
      label: "Package",
      title: hasEngine ? "Package Game" : "Set Engine Path first",
      icon: <Package aria-hidden className="h-4 w-4" />,
      disabled: building || !hasEngine,
      run: () => tools.setPackageShown(true),
    }),
    menuAndButton("publish", {
      label: "Publish Build",
      title: "Publish a packaged build for internal playtesting",
      icon: <Upload aria-hidden className="h-4 w-4" />,
      disabled: building || publishing,
      run: tools.openPublish,
    }),
  );
  if (building) {
    const stop: MenuAction = {
      label: stopping ? "Stopping..." : "Stop",
      title: "Stop the running build",
      icon: <Square aria-hidden className="h-3.5 w-3.5" />,
      disabled: stopping,
      tone: "text-danger",
      run: () => void tools.stopBuild(),
    };
    actions.push({
      key: "stop",
      inline: inlineButton(
        "stop",
        stop,
        "flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-md bg-red-600 px-3 py-1 text-sm font-semibold text-white hover:bg-red-700 disabled:opacity-60",
      ),
      menu: stop,
    });
  }
  return actions;
}

// The toolbar of the header: the Unreal controls that fit there.
export function UnrealToolbar({ actions }: { actions: readonly HeaderAction[] }) {
  if (actions.length === 0) return null;
  return (
    <div role="toolbar" aria-label="Unreal" className="flex shrink-0 items-center gap-2">
      {actions.map((a) => a.inline)}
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
