// Published game builds for internal playtesting: the projects, the builds
// of one of them for this computer's platform, a build's files, and one
// download at a time into a folder the user chooses.
import { Check, ChevronDown, ChevronUp, Clock, Gamepad2, HardDrive, RefreshCw, Search, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  call,
  failureText,
  listenEvent,
  openDialog,
  type BuildDownloadProgress,
  type BuildInfo,
  type ProjectWithBuildsInfo,
} from "../../commands";
import { Spinner } from "../../components/Spinner";
import { formatBytes } from "../../lib/format";
import { buildSubfolder, clientPlatform, formatTimeAgo, manifestFilter, progressTexts } from "./gameRules";
import { logFailure } from "../../lib/log";
import { useBuildManifest, useBuilds, useProjectsWithBuilds } from "./api/builds";

export function GamesScreen() {
  const listed = useProjectsWithBuilds();
  const projects = listed.data ?? [];
  const loading = listed.loading;
  // The screen's one failure line: the last read or download that failed.
  const [error, setError] = useState("");
  const [expandedRepoId, setExpandedRepoId] = useState<number | null>(null);
  const listedBuilds = useBuilds(expandedRepoId);
  const builds = listedBuilds.data ?? [];
  const buildsLoading = listedBuilds.loading;
  const [filesOf, setFilesOf] = useState<BuildInfo | null>(null);
  const [downloadingBuildId, setDownloadingBuildId] = useState<number | null>(null);
  const [progress, setProgress] = useState<BuildDownloadProgress | null>(null);
  const [installedPath, setInstalledPath] = useState<string | null>(null);
  const [filesRepoId, setFilesRepoId] = useState<number | null>(null);
  // Set by "Cancel": the download that then fails was stopped by the user.
  const cancelled = useRef(false);
  const alive = useRef(true);
  const readProjects = listed.reload;

  // A read of the projects that comes in clears the line, or puts its failure there.
  useEffect(() => {
    if (!listed.loading) setError(listed.error);
  }, [listed.data, listed.loading, listed.error]);
  // A failed read of the builds shows there too.
  useEffect(() => {
    if (!listedBuilds.loading && listedBuilds.error) setError(listedBuilds.error);
  }, [listedBuilds.loading, listedBuilds.error]);

  useEffect(() => {
    alive.current = true;
    let stop: (() => Promise<void>) | null = null;
    let gone = false;
    listenEvent<BuildDownloadProgress>("download-build-progress", (e) => setProgress(e.payload)).then(
      (unlisten) => {
        if (gone) void unlisten();
        else stop = unlisten;
      },
      (e) => logFailure("Listening for the build download's progress", e),
    );
    return () => {
      alive.current = false;
      gone = true;
      void stop?.();
    };
  }, []);

  function expand(repoId: number) {
    setExpandedRepoId((open) => (open === repoId ? null : repoId));
  }

  async function download(project: ProjectWithBuildsInfo, build: BuildInfo) {
    let destDir: unknown;
    try {
      destDir = await openDialog({ directory: true, multiple: false, title: "Choose where to install this build" });
    } catch (e) {
      logFailure("Choosing the build's folder", e);
      return;
    }
    if (typeof destDir !== "string") return;
    cancelled.current = false;
    setDownloadingBuildId(build.id);
    setProgress(null);
    setInstalledPath(null);
    setError("");
    try {
      const path = await call("download_build", {
        repoId: project.repo_id,
        buildId: build.id,
        destDir,
        subfolder: buildSubfolder(project.repo_name, build.version, build.config),
      });
      if (alive.current) setInstalledPath(path);
    } catch (e) {
      // Only the user's own cancel ends silently; any other failure shows,
      // whatever its text says.
      if (alive.current && !cancelled.current) setError(failureText(e));
    } finally {
      cancelled.current = false;
      if (alive.current) {
        setDownloadingBuildId(null);
        setProgress(null);
      }
    }
  }

  function cancel() {
    cancelled.current = true;
    call("cancel_download_build").catch((e) => logFailure("Cancelling the build download", e));
  }

  const now = Date.now();
  const texts = progressTexts(progress);

  return (
    <div className="space-y-4 p-6">
      <header className="flex items-center gap-3">
        <Gamepad2 aria-hidden className="h-6 w-6 text-accent" />
        <div>
          <h1 className="font-display text-lg font-semibold text-ink-primary">Internal Playtesting</h1>
          <p className="text-xs text-ink-secondary">Download and launch game builds · {clientPlatform}</p>
        </div>
        <button
          type="button"
          title="Refresh"
          onClick={() => void readProjects()}
          className="ml-auto rounded p-1 text-ink-secondary hover:bg-subtle"
        >
          <RefreshCw aria-hidden className="h-4 w-4" />
        </button>
      </header>
      {error && (
        <div role="alert" className="rounded-md border border-danger/40 bg-danger/15 p-2 text-sm text-danger">
          {error}
        </div>
      )}
      {installedPath && (
        <div role="status" className="flex items-center gap-2 rounded-md bg-success/15 p-2 text-sm text-success">
          <Check aria-hidden className="h-4 w-4" />
          <span>
            Build installed to <span className="font-mono">{installedPath}</span>
          </span>
          <button type="button" aria-label="Dismiss" onClick={() => setInstalledPath(null)} className="ml-auto">
            <X aria-hidden className="h-4 w-4" />
          </button>
        </div>
      )}
      {loading ? (
        <div role="status" aria-label="Loading" className="flex justify-center p-8">
          <Spinner className="h-6 w-6 text-accent" />
        </div>
      ) : projects.length === 0 ? (
        <div className="flex flex-col items-center gap-2 p-10 text-center">
          <Gamepad2 aria-hidden className="h-12 w-12 text-ink-tertiary" />
          <p className="text-ink-primary">No builds available</p>
          <p className="text-sm text-ink-secondary">
            Published builds will appear here when they are available for your platform.
          </p>
        </div>
      ) : (
        projects.map((project) => {
          const open = expandedRepoId === project.repo_id;
          return (
            <section
              key={project.repo_id}
              data-project={project.repo_id}
              className="rounded-lg border border-border-subtle bg-surface"
            >
              <button
                type="button"
                aria-expanded={open}
                onClick={() => void expand(project.repo_id)}
                className="flex w-full items-start gap-3 p-3 text-left"
              >
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="font-semibold text-ink-primary">{project.repo_name}</span>
                    <span className="rounded-full bg-accent/15 px-2 text-xs text-accent">
                      v{project.latest_version}
                    </span>
                  </div>
                  {project.release_notes && (
                    <p className="truncate text-xs text-ink-secondary">{project.release_notes}</p>
                  )}
                  <p className="mt-1 flex items-center gap-3 text-xs text-ink-tertiary">
                    <span className="flex items-center gap-1">
                      <HardDrive aria-hidden className="h-3 w-3" />
                      {formatBytes(project.total_size)}
                    </span>
                    <span className="flex items-center gap-1">
                      <Clock aria-hidden className="h-3 w-3" />
                      {formatTimeAgo(project.published_at, now)}
                    </span>
                    <span>
                      {project.latest_platform} · {project.latest_config}
                    </span>
                  </p>
                </div>
                {open ? <ChevronUp aria-hidden className="h-4 w-4" /> : <ChevronDown aria-hidden className="h-4 w-4" />}
              </button>
              {open && (
                <div className="border-t border-border-subtle p-3">
                  {buildsLoading ? (
                    <Spinner className="h-5 w-5 text-accent" />
                  ) : builds.length === 0 ? (
                    <p className="text-sm text-ink-secondary">No builds available for {clientPlatform}</p>
                  ) : (
                    builds.map((build) => (
                      <div
                        key={build.id}
                        data-build={build.id}
                        className="flex items-center gap-3 border-b border-border-subtle py-2 last:border-0"
                      >
                        <div className="min-w-0 flex-1">
                          <div className="text-sm text-ink-primary">
                            v{build.version} <span className="text-ink-secondary">{build.config}</span>{" "}
                            <span className="text-ink-tertiary">{build.platform}</span>
                          </div>
                          {build.release_notes && (
                            <p className="truncate text-xs text-ink-secondary">{build.release_notes}</p>
                          )}
                          <p className="text-xs text-ink-tertiary">
                            {formatBytes(build.total_size)} · {build.file_count} files ·{" "}
                            {formatTimeAgo(build.created_at, now)}
                          </p>
                        </div>
                        <button
                          type="button"
                          title="Show file list"
                          onClick={() => {
                            setFilesRepoId(project.repo_id);
                            setFilesOf(build);
                          }}
                          className="rounded border border-border px-2 py-1 text-xs"
                        >
                          Files
                        </button>
                        {downloadingBuildId === build.id ? (
                          <div className="flex items-center gap-2 text-xs">
                            <div className="text-right">
                              <div data-testid="download-percent">{texts.percent}</div>
                              <div data-testid="download-bytes" className="text-ink-tertiary">
                                {texts.bytes}
                              </div>
                            </div>
                            <button type="button" onClick={cancel} className="rounded border border-border px-2 py-1">
                              Cancel
                            </button>
                          </div>
                        ) : (
                          <button
                            type="button"
                            disabled={downloadingBuildId !== null}
                            title={
                              downloadingBuildId !== null ? "Another download is in progress" : "Download this build"
                            }
                            onClick={() => void download(project, build)}
                            className="rounded bg-accent px-2 py-1 text-xs text-inset disabled:opacity-50"
                          >
                            Download
                          </button>
                        )}
                      </div>
                    ))
                  )}
                </div>
              )}
            </section>
          );
        })
      )}
      <p className="text-xs text-ink-tertiary">
        Internal playtesting distribution only. For public releases, publish your game on a public game store.
      </p>
      {filesOf && filesRepoId !== null && (
        <BuildFilesDialog
          repoId={filesRepoId}
          build={filesOf}
          onClose={() => {
            setFilesOf(null);
            setFilesRepoId(null);
          }}
        />
      )}
    </div>
  );
}

export function BuildFilesDialog({ repoId, build, onClose }: { repoId: number; build: BuildInfo; onClose(): void }) {
  const { data, loading, error } = useBuildManifest(repoId, build.id);
  const manifest = data ?? null;
  const [filter, setFilter] = useState("");

  const files = manifest ? manifestFilter(manifest.files ?? [], filter) : [];
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Build files"
        className="flex max-h-[85vh] w-[44rem] max-w-[95vw] flex-col rounded-lg border border-border bg-surface shadow-2xl"
      >
        <header className="flex items-center border-b border-border-subtle px-4 py-2">
          <h2 className="text-sm font-semibold text-ink-primary">
            Build files · v{build.version} ({build.platform} · {build.config})
          </h2>
          <button type="button" aria-label="Close" onClick={onClose} className="ml-auto rounded p-1 hover:bg-subtle">
            <X aria-hidden className="h-4 w-4" />
          </button>
        </header>
        <div className="space-y-2 px-4 py-2">
          {manifest && (
            <p className="text-xs text-ink-secondary">
              {(manifest.files ?? []).length} files · {formatBytes(build.total_size)}
              {manifest.executable_path && (
                <>
                  {" · exe: "}
                  <span className="font-mono">{manifest.executable_path}</span>
                </>
              )}
            </p>
          )}
          <label className="flex items-center gap-1 rounded-md border border-border-subtle bg-base px-2 py-1">
            <Search aria-hidden className="h-3.5 w-3.5 text-ink-tertiary" />
            <input
              placeholder="Filter files..."
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
              className="flex-1 bg-transparent text-sm text-ink-primary outline-none"
            />
          </label>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-4 pb-4">
          {loading ? (
            <Spinner className="h-5 w-5 text-accent" />
          ) : error ? (
            <p className="text-sm text-danger">{error}</p>
          ) : files.length === 0 ? (
            <p className="text-sm text-ink-tertiary">
              {filter ? "No files match your filter" : "No files in manifest"}
            </p>
          ) : (
            <table className="w-full text-xs">
              <thead className="sticky top-0 bg-surface text-ink-tertiary">
                <tr>
                  <th className="text-left">Path</th>
                  <th className="text-right">Size</th>
                </tr>
              </thead>
              <tbody>
                {files.map((f) => (
                  <tr key={f.path}>
                    <td title={f.path} className="max-w-0 truncate font-mono text-ink-primary">
                      {f.path}
                    </td>
                    <td className="text-right text-ink-secondary">{formatBytes(f.size)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      </div>
    </div>
  );
}
