/*
 * Brings the published editor binaries into the open workspace in steps ordered from cheap to
 * costly. Facts read from disk can end the call before a client is asked for, and the server's
 * answer can end it before a file is fetched. Downloads collect in a staging folder and reach the
 * project in a single swap near the end, so an early stop leaves the project's own files as they
 * were. A flag in the shared state admits one install at a time, and errors are turned into an
 * outcome with status "error".
 */
#include "desktop/builds/binaries_install.h"

#include <algorithm>
#include <chrono>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/rfc3339.h"
#include "common/url_encoding.h"
#include "desktop/builds/binaries_publish.h"
#include "desktop/builds/binaries_swap.h"
#include "desktop/builds/file_upload.h"
#include "desktop/builds/verified_download.h"
#include "desktop/core/command_helpers.h"
#include "desktop/unreal/editor_processes.h"
#include "desktop/unreal/unreal_project.h"
#include "desktop/unreal/unreal_section.h"
#include "desktop/workspace/repo_id.h"
#include "desktop/workspace/workspace_commands.h"
#include "json/json.h"
#include "workspace/checkouts.h"
#include "workspace/safe_join.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModulesPath = "Binaries/Win64/UnrealEditor.modules";

struct PlanItem {
  records::ManifestFile file;
  fs::path target;
};

InstallOutcome outcome(std::string status, std::optional<std::string> commit,
                       std::optional<std::string> message) {
  return {std::move(status), std::move(commit), std::move(message)};
}

// What the install needs from the shared state, copied so that the blocking work holds no read of
// it. build_running and editors are shared handles, not snapshots: they are looked at just before
// the swap.
struct InstallJob {
  fs::path workspace;
  std::int64_t repo_id = 0;
  std::string workspace_id;
  SharedCell build_running;
  std::shared_ptr<EditorProcesses> editors;
};

// Keeps empty components so that the path check can see them: "Binaries//x" gives "Binaries", ""
// and "x". Even an empty path gives one part, so the result has at least one element.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos)
      return parts;
    start = slash + 1;
  }
}

// The engine-fit test reads the modules file of the set and the engine's.
std::optional<std::string> build_id_of_file(const fs::path& path) {
  auto text = common::read_file(path);
  if (!text)
    return std::nullopt;
  return read_modules_build_id(*text);
}

// True when the last recorded install is this set and each planned file still holds the published
// content. An empty plan would pass all_of, but install_set turns away a set without files
// earlier.
bool marker_fits(const std::optional<BinariesMarker>& marker,
                 const records::EditorBinariesInfo& set, const std::vector<PlanItem>& plan) {
  if (!marker || marker->commit_hash != set.commit_hash || marker->platform != set.platform ||
      marker->engine_version != set.engine_version)
    return false;
  // Sizes alone miss a rebuilt module that kept its size: the content counts.
  return std::ranges::all_of(plan, [](const PlanItem& item) {
    std::error_code error;
    return fs::is_regular_file(item.target, error) &&
           file_matches_manifest(item.target, item.file.hash,
                                 std::max<std::int64_t>(item.file.size, 0));
  });
}

// What the checks before any request found: an answer, or the project.
struct LocalFacts {
  // When set, the install ends with this outcome and the two fields below are left empty.
  std::optional<InstallOutcome> answer;
  fs::path project;
  std::string association;
};

CommandResult<LocalFacts> check_locally(const InstallJob& job) {
  std::optional<fs::path> uproject = find_uproject_sorted(job.workspace);
  if (!uproject)
    return LocalFacts{
        outcome("not_available", std::nullopt, "No Unreal project in this workspace")};
  // A project file that gives no answer about modules counts as having none, so it ends as
  // "not_available" and not as an error.
  if (!uproject_has_modules(read_uproject_json(*uproject)).value_or(false)) {
    return LocalFacts{outcome("not_available", std::nullopt,
                              "Not a C++ project: no precompiled binaries needed")};
  }
  CommandResult<fs::path> project = uproject_parent_dir(*uproject);
  if (!project)
    return std::unexpected(std::move(project.error()));
  std::string association = read_engine_association(*uproject);
  std::size_t code = count_code_files(workspace::load_checkouts(job.workspace, job.workspace_id));
  if (code >= 1) {
    return LocalFacts{
        outcome("local_code_changes", std::nullopt,
                std::to_string(code) +
                    " code file(s) checked out in this workspace: precompiled binaries skipped")};
  }
  return LocalFacts{std::nullopt, std::move(*project), std::move(association)};
}

// Checks all paths before the files are downloaded, so one bad entry refuses the whole set.
// Entries keep the manifest's order, which is also the order of the pairs handed to the swap.
CommandResult<std::vector<PlanItem>> make_plan(const records::EditorBinariesInfo& set,
                                               const fs::path& project) {
  std::vector<PlanItem> plan;
  for (const records::ManifestFile& file : set.files) {
    if (std::optional<CommandError> refused = check_binaries_manifest_path(file.path))
      return std::unexpected(std::move(*refused));
    workspace::WorkspaceResult<fs::path> target = workspace::safe_join(project, file.path);
    if (!target)
      return std::unexpected(command_error_of(target.error()));
    plan.push_back({file, std::move(*target)});
  }
  return plan;
}

// Staged files mirror the manifest's relative paths, so an entry maps to the same staged file in a
// later call.
CommandResult<fs::path> staged_path(const fs::path& staging, const records::ManifestFile& file) {
  workspace::WorkspaceResult<fs::path> staged = workspace::safe_join(staging, file.path);
  if (!staged)
    return std::unexpected(command_error_of(staged.error()));
  return std::move(*staged);
}

// The set's modules file against the engine's own: a BuildId the engine does
// not carry makes the editor refuse the binaries. Fetches only that file.
CommandResult<std::optional<InstallOutcome>> check_engine_fit(
    const ApiClient& api, const InstallJob& job, const records::EditorBinariesInfo& set,
    const std::vector<PlanItem>& plan, const fs::path& staging, const BuildsServices& services) {
  auto modules =
      std::ranges::find_if(plan, [](const PlanItem& p) { return p.file.path == kModulesPath; });
  const std::string engine_root = read_engine_path(job.workspace);
  // An empty optional means no objection. Without a modules file in the set or an engine folder
  // for the workspace there is nothing to compare, so the set passes.
  if (modules == plan.end() || engine_root.empty())
    return std::optional<InstallOutcome>{};
  CommandResult<fs::path> staged = staged_path(staging, modules->file);
  if (!staged)
    return std::unexpected(std::move(staged.error()));
  // A matching copy from an earlier call is reused. A fresh download stays in staging, where the
  // loop in install_set finds it, so the modules file is not fetched twice.
  if (!file_matches_manifest(*staged, modules->file.hash, modules->file.size)) {
    if (CommandResult<void> got =
            download_binaries_file(api, job.repo_id, modules->file, *staged, services);
        !got)
      return std::unexpected(std::move(got.error()));
  }
  std::optional<std::string> published = build_id_of_file(*staged);
  std::optional<std::string> engine = build_id_of_file(
      fs::path(engine_root) / "Engine" / "Binaries" / "Win64" / "UnrealEditor.modules");
  // Both ids must be known and different to stop the install.
  if (published && engine && *published != *engine) {
    return std::optional<InstallOutcome>{outcome("engine_mismatch", set.commit_hash,
                                                 "Published binaries carry BuildId '" + *published +
                                                     "' but this workspace's engine has BuildId '" +
                                                     *engine +
                                                     "': the editor would refuse to load them")};
  }
  return std::optional<InstallOutcome>{};
}

// Returned outcomes are expected answers and carry the commit once the set is known. Unexpected
// values are failures, which try_install_editor_binaries turns into "error".
CommandResult<InstallOutcome> install_set(const ApiClient& api, const InstallJob& job,
                                          const LocalFacts& facts, EventSink& events,
                                          const BuildsServices& services) {
  CommandResult<ApiDataResponse<records::EditorBinariesInfo>> reply =
      api.request<ApiDataResponse<records::EditorBinariesInfo>>(
          "GET", "/api/binaries/" + std::to_string(job.repo_id) +
                     "/latest?platform=" + common::percent_encode("Win64"));
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  if (!reply->data)
    return outcome("not_available", std::nullopt,
                   "No precompiled editor binaries published for this platform");
  const records::EditorBinariesInfo& set = *reply->data;
  if (!set.fresh)
    return outcome("stale", set.commit_hash,
                   "Code commits landed after the published binaries were built");
  if (set.engine_version != facts.association) {
    return outcome("engine_mismatch", set.commit_hash,
                   "Published binaries target engine '" + set.engine_version +
                       "', this workspace uses '" + facts.association + "'");
  }
  // An empty plan would otherwise go through and be recorded as installed with nothing put in
  // place.
  if (set.files.empty())
    return std::unexpected(
        CommandError::server_error("Published editor binaries set has no files"));
  CommandResult<std::vector<PlanItem>> plan = make_plan(set, facts.project);
  if (!plan)
    return std::unexpected(std::move(plan.error()));
  // Comes after the freshness test, so an installed set that has gone stale is reported as "stale"
  // and not as "up_to_date".
  if (marker_fits(read_binaries_marker(job.workspace), set, *plan))
    return outcome("up_to_date", set.commit_hash, std::nullopt);
  const fs::path staging = job.workspace / ".quarvane" / "binaries-staging";
  std::error_code error;
  fs::create_directories(staging, error);
  if (error)
    return std::unexpected(
        CommandError::file_error("create " + path_text(staging) + ": " + error.message()));
  CommandResult<std::optional<InstallOutcome>> fit =
      check_engine_fit(api, job, set, *plan, staging, services);
  if (!fit)
    return std::unexpected(std::move(fit.error()));
  if (*fit)
    return std::move(**fit);
  // Progress counts the whole plan, skipped files included: with three entries the loop reports 0,
  // 1 and 2 of 3, and the install phase 3 of 3.
  const std::uint64_t total = plan->size();
  std::vector<std::pair<fs::path, fs::path>> swaps;
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const PlanItem& item = (*plan)[i];
    (void)emit_phase_progress(events, kBinariesInstallProgress, {"checking", i, total});
    // An unchanged file stays out of the swap. If that holds for the whole plan, the call still
    // goes on to record the marker.
    if (file_matches_manifest(item.target, item.file.hash, item.file.size))
      continue;
    CommandResult<fs::path> staged = staged_path(staging, item.file);
    if (!staged)
      return std::unexpected(std::move(staged.error()));
    if (!file_matches_manifest(*staged, item.file.hash, item.file.size)) {
      (void)emit_phase_progress(events, kBinariesInstallProgress, {"downloading", i, total});
      if (CommandResult<void> got =
              download_binaries_file(api, job.repo_id, item.file, *staged, services);
          !got)
        return std::unexpected(std::move(got.error()));
    }
    swaps.emplace_back(item.target, std::move(*staged));
  }
  // Tested this late because a build may begin while the downloads run. The staged files stay, so
  // a retry can use them.
  if (job.build_running->load() != 0)
    return outcome("error", set.commit_hash, "A build is running: close it and retry");
  // With nothing to replace, an open editor is no obstacle.
  if (!swaps.empty() && editor_running_for(*job.editors, job.workspace_id))
    return outcome("needs_ue_closed", set.commit_hash,
                   "Unreal Editor is running: close it and retry");
  (void)emit_phase_progress(events, kBinariesInstallProgress, {"installing", total, total});
  auto swapped = swap_in_editor_binaries(swaps, *services.mover);
  if (!swapped) {
    // The check above can miss an editor, or one can open after it, so a locked file gets the same
    // status as a running editor.
    if (swapped.error().locked) {
      return outcome(
          "needs_ue_closed", set.commit_hash,
          "Could not replace editor binaries (is Unreal Editor open?): " + swapped.error().text);
    }
    return outcome("error", set.commit_hash, swapped.error().text);
  }
  // Backups are needed until the whole swap has succeeded. A failed removal is ignored, since the
  // new files are already in place.
  for (const BinariesSwapEntry& entry : *swapped) {
    if (entry.backup)
      fs::remove(*entry.backup, error);
  }
  std::string project_dir = facts.project.filename().string();
  BinariesMarker marker{
      set.commit_hash, set.platform, set.engine_version,
      common::format_rfc3339(
          std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
          common::Rfc3339Offset::kNumericZero),
      is_valid_utf8(project_dir) ? project_dir : std::string()};
  // Written after the swap, so a failed swap records nothing. If this write fails, the files are
  // already in place, and the next call finds nothing to swap and tries the marker again.
  if (CommandResult<void> written = write_binaries_marker(job.workspace, marker); !written)
    return std::unexpected(std::move(written.error()));
  // Comes last, because until here the staging folder is what lets a retry skip downloads.
  fs::remove_all(staging, error);
  log::info(kBuildsLogTarget, "Installed editor binaries for commit " + set.commit_hash + " (" +
                                  std::to_string(total) + " files, " +
                                  std::to_string(swapped->size()) + " swapped)");
  return outcome("installed", set.commit_hash, std::nullopt);
}

asio::awaitable<CommandResult<InstallOutcome>> install_body(const CommandContext& ctx,
                                                            const BuildsServices& services) {
  InstallJob job;
  std::string repo_text;
  {
    // The braces end the read of the state before the slow disk and network work below.
    auto state = co_await ctx.state->read();
    if (!state->current_repo)
      co_return std::unexpected(CommandError::repository_not_found("No repository open"));
    job.workspace = state->current_repo->local_path;
    repo_text = state->current_repo->id;
    job.workspace_id = state->current_repo->workspace_id;
    job.build_running = state->build_cell;
    job.editors = state->editor_processes;
  }
  std::optional<std::int64_t> repo_id = parse_repo_id(repo_text);
  if (!repo_id)
    co_return std::unexpected(CommandError::config_error("Invalid repo id: " + repo_text));
  job.repo_id = *repo_id;
  CommandResult<LocalFacts> facts = co_await ctx.run_blocking([&] { return check_locally(job); });
  if (!facts)
    co_return std::unexpected(std::move(facts.error()));
  if (facts->answer)
    co_return std::move(*facts->answer);
  // Asked for after the local checks, so a workspace that cannot take binaries gets its answer
  // even when no client is available.
  CommandResult<ApiClient> api = co_await ctx.client();
  if (!api)
    co_return std::unexpected(std::move(api.error()));
  co_return co_await ctx.run_blocking(
      [&] { return install_set(*api, job, *facts, *ctx.events, services); });
}

// Clears the shared flag when the install ends, on an exception too. It is not copyable, since a
// second destructor could clear the flag while a later install holds it.
class InstallFlag {
 public:
  explicit InstallFlag(CancelFlag flag) : flag_(std::move(flag)) {}
  ~InstallFlag() { flag_->store(false); }
  InstallFlag(const InstallFlag&) = delete;
  InstallFlag& operator=(const InstallFlag&) = delete;

 private:
  CancelFlag flag_;
};

asio::awaitable<CommandResult<InstallOutcome>> try_install_editor_binaries(
    CommandContext ctx, BuildsServices services) {
  CancelFlag running;
  {
    auto state = co_await ctx.state->read();
    running = state->binaries_install_running;
  }
  bool idle = false;
  // Tests and sets in one step, so of two calls arriving together one gets through. The guard is
  // created after this: a refused call must not clear the flag of the running install.
  if (!running->compare_exchange_strong(idle, true))
    co_return outcome("error", std::nullopt, "Another binaries install is already running");
  InstallFlag clear_at_end(running);
  CommandResult<InstallOutcome> answer = co_await install_body(ctx, services);
  if (!answer)
    co_return outcome("error", std::nullopt, answer.error().display_text());
  co_return std::move(*answer);
}

}  // namespace

std::optional<std::string> read_modules_build_id(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  auto document = json::parse_json(text);
  if (!document || !document->is_object())
    return std::nullopt;
  const json::JsonValue* id = document->find("BuildId");
  // A BuildId of another type, such as the number 3, counts as missing.
  if (!id || !id->is_string())
    return std::nullopt;
  return *id->as_string();
}

std::optional<CommandError> check_binaries_manifest_path(std::string_view path) {
  const std::string text(path);
  if (path.empty())
    return CommandError::invalid_path("empty manifest path");
  // The colon rule keeps out drive forms such as "C:/Binaries/x". A backslash would pass through
  // split unnoticed, as it separates at "/" alone.
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos ||
      path.starts_with('/'))
    return CommandError::invalid_path("manifest path must be relative with forward slashes: " +
                                      text);
  std::vector<std::string> parts = split(path);
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..")
      return CommandError::invalid_path("manifest path contains an invalid component: " + text);
  }
  // "Binaries" alone names the folder and not a file in it, so at least two parts are required.
  bool accepted = parts[0] == "Binaries" && parts.size() >= 2;
  if (parts[0] == "Plugins") {
    // "Binaries" may sit at any depth below "Plugins", but something must follow it.
    // "Plugins/A/B/Binaries/x" has it at index 3 of five parts and passes; "Plugins/Tool/Binaries"
    // has it last and fails.
    auto binaries = std::find(parts.begin() + 1, parts.end(), "Binaries");
    accepted = binaries != parts.end() && binaries + 1 != parts.end();
  }
  if (!accepted)
    return CommandError::invalid_path("manifest path outside Binaries roots: " + text);
  if (is_reserved_plugin_path(path))
    return CommandError::invalid_path("manifest path in the reserved Quarvane plugin: " + text);
  return std::nullopt;
}

void register_binaries_install_commands(CommandTable& table, const BuildsServices& services) {
  table.add("try_install_editor_binaries", [services](CommandContext ctx) {
    return try_install_editor_binaries(std::move(ctx), services);
  });
}

}  // namespace quarvane::desktop
