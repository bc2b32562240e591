// The editor on the workspace's project: launching it (one per workspace),
// asking whether it runs, the diff of two revisions of an asset, whether
// the project's modules must be compiled first, and the project folder in
// the file manager.
#include <sys/stat.h>

#include <boost/asio/this_coro.hpp>

#include "common/atomic_file.h"
#include "desktop/core/command_helpers.h"
#include "desktop/transfer/parallel_download.h"
#include "desktop/unreal/child_process.h"
#include "desktop/unreal/command_groups.h"
#include "desktop/unreal/editor_processes.h"
#include "desktop/unreal/engine_install.h"
#include "desktop/unreal/unreal_project.h"
#include "desktop/unreal/unreal_section.h"
#include "desktop/unreal/workspace_root.h"

namespace quarvane::desktop {

namespace {

constexpr std::string_view kEngineNotConfigured =
    "Unreal Engine path not configured. Please set it first.";

CommandError poisoned_error() {
  return CommandError::internal_error("editor process state is poisoned");
}

// Follows symbolic links and accepts a folder as well as a file; a path that cannot be examined
// counts as absent.
bool file_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The project file and the editor of the recorded engine, as the editor
// commands need them.
struct EditorTarget {
  std::filesystem::path uproject;
  std::string engine_root;
  EngineToolPaths tools;
};

// Checks the project file first, then the recorded engine, then the editor program, and reports
// the first that fails. It reads the disk, so both callers run it through run_blocking. Without
// validate_root, a root that is no engine is noticed only if the editor is missing from it.
CommandResult<EditorTarget> editor_target(const std::filesystem::path& workspace,
                                          bool validate_root) {
  std::optional<std::filesystem::path> uproject = find_uproject(workspace);
  if (!uproject)
    return std::unexpected(CommandError::file_error("No .uproject file found"));
  std::string root = read_engine_path(workspace);
  if (root.empty())
    return std::unexpected(CommandError::config_error(std::string(kEngineNotConfigured)));
  if (validate_root && !is_engine_root(root)) {
    return std::unexpected(
        CommandError::config_error("Configured Unreal Engine path failed validation: " + root));
  }
  EngineToolPaths tools = engine_tool_paths(root);
  if (!file_exists(tools.editor))
    return std::unexpected(
        CommandError::file_error("Editor not found at: " + path_text(tools.editor)));
  return EditorTarget{std::move(*uproject), std::move(root), std::move(tools)};
}

// The shared pointer keeps the editor map alive after the state has been let go; the key is empty
// when no repository is open.
struct WorkspaceKey {
  std::string key;
  std::shared_ptr<EditorProcesses> editors;
};

// Copies out what the callers need, so that they do not hold the state while they lock the map or
// start a program.
asio::awaitable<WorkspaceKey> workspace_key(const CommandContext& ctx) {
  auto state = co_await ctx.state->read();
  co_return WorkspaceKey{state->current_repo ? state->current_repo->workspace_id : std::string(),
                         state->editor_processes};
}

// Resolves the target before looking at the map, so a launch without a recorded engine is refused
// even while an editor runs.
asio::awaitable<CommandResult<void>> launch_unreal_editor(CommandContext ctx) {
  CommandResult<std::filesystem::path> workspace = co_await open_workspace_root(ctx.state);
  if (!workspace)
    co_return std::unexpected(std::move(workspace.error()));
  WorkspaceKey key = co_await workspace_key(ctx);
  CommandResult<EditorTarget> target =
      co_await ctx.run_blocking([&] { return editor_target(*workspace, false); });
  if (!target)
    co_return std::unexpected(std::move(target.error()));

  EditorProcesses& editors = *key.editors;
  // Held from the check through the insertion, so two launches at once cannot both find no editor
  // and start one each. No co_await may be added below: the coroutine could resume on another
  // thread, and a mutex must be unlocked by the thread that locked it.
  std::lock_guard lock(editors.mu);
  if (editors.poisoned)
    co_return std::unexpected(poisoned_error());
  // Declared after the lock, so it is destroyed first and sets the flag while the mutex is still
  // held.
  PoisonOnUnwind guard(editors);
  if (entry_running(editors, key.key))
    co_return CommandResult<void>{};  // one editor per workspace
  auto child = spawn_child({.program = target->tools.editor, .args = {target->uproject.native()}});
  if (!child)
    co_return std::unexpected(launch_editor_error(child.error()));
  // entry_running has already removed an ended entry for this key, so no running editor is
  // replaced here.
  editors.by_workspace[key.key] = track_child(std::move(*child));
  co_return CommandResult<void>{};
}

// The question can change the map, since entry_running reaps and removes an editor that has ended;
// hence the lock. With no repository open it asks about the empty key instead of failing.
asio::awaitable<CommandResult<bool>> is_unreal_editor_running(CommandContext ctx) {
  WorkspaceKey key = co_await workspace_key(ctx);
  EditorProcesses& editors = *key.editors;
  std::lock_guard lock(editors.mu);
  if (editors.poisoned)
    co_return std::unexpected(poisoned_error());
  PoisonOnUnwind guard(editors);
  co_return entry_running(editors, key.key);
}

asio::awaitable<CommandResult<void>> open_project_folder(CommandContext ctx,
                                                         UnrealServices services) {
  CommandResult<std::filesystem::path> workspace = co_await open_workspace_root(ctx.state);
  if (!workspace)
    co_return std::unexpected(std::move(workspace.error()));
  // The desktop's file manager, found as a shell would find it; the folder
  // goes to it as it is spelled here (the Windows explorer takes "\").
  std::optional<std::filesystem::path> opener =
      find_on_path("xdg-open", services.getenv("PATH").value_or(""));
  // An unset PATH is searched as an empty list and ends here too, with the same text.
  if (!opener) {
    co_return std::unexpected(
        CommandError::internal_error("Failed to open folder: No such file or directory"));
  }
  auto child = spawn_child({.program = *opener, .args = {path_text(*workspace)}});
  if (!child)
    co_return std::unexpected(
        CommandError::internal_error("Failed to open folder: " + child.error()));
  // Success means the opener was started; its exit code is collected but not reported.
  reap_when_done(co_await asio::this_coro::executor, std::move(*child));
  co_return CommandResult<void>{};
}

// The last component of a repository path, "asset.uasset" without one.
std::string asset_base_name(std::string_view path) {
  while (path.ends_with('/'))
    path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return "asset.uasset";
  return std::string(name);
}

// A revision file that could not be put in place reads as such.
CommandError revision_write_error(CommandError error) {
  constexpr std::string_view kPrefix = "write failed: ";
  if (error.kind() == CommandError::Kind::kFileError && error.message().starts_with(kPrefix)) {
    return CommandError::file_error("Failed to write temp revision: " +
                                    error.message().substr(kPrefix.size()));
  }
  return error;
}

// Fetches both revisions into the project's Saved/Diff folder, then starts an editor on the two
// files. The revision numbers are checked first, before the account or the disk is touched.
asio::awaitable<CommandResult<void>> diff_uasset_in_unreal(CommandContext ctx, std::string path,
                                                           std::int32_t from_revision,
                                                           std::int32_t to_revision) {
  if (from_revision < 1 || to_revision < 1) {
    co_return std::unexpected(
        CommandError::config_error("Need two committed revisions to diff (pick a base revision)."));
  }
  // The client of the account this workspace belongs to: its token never
  // goes to another server.
  CommandResult<ApiClient> client = co_await ctx.repo_client();
  if (!client)
    co_return std::unexpected(std::move(client.error()));
  std::filesystem::path workspace;
  std::string repo_id;
  {
    // The inner scope lets the state go before the downloads; they work from these copies.
    auto state = co_await ctx.state->read();
    if (!state->current_repo)
      co_return std::unexpected(CommandError::repository_not_found("No repository open"));
    workspace = state->current_repo->local_path;
    repo_id = state->current_repo->id;
  }
  // Taken here because the blocking function below is not a coroutine and cannot co_await it.
  auto executor = co_await asio::this_coro::executor;
  // Capturing by reference holds because this coroutine stays suspended, with its locals alive,
  // until the function has finished.
  co_return co_await ctx.run_blocking([&]() -> CommandResult<void> {
    CommandResult<EditorTarget> target = editor_target(workspace, true);
    if (!target)
      return std::unexpected(std::move(target.error()));
    if (!target->uproject.has_parent_path())
      return std::unexpected(CommandError::file_error("Invalid .uproject path"));
    std::filesystem::path diff_folder = target->uproject.parent_path() / "Saved" / "Diff";
    std::error_code ec;
    std::filesystem::create_directories(diff_folder, ec);
    if (ec)
      return std::unexpected(create_diff_dir_error(ec.message()));
    std::string base = asset_base_name(path);
    std::vector<std::string> files;
    // The order matters: files[0] must be the from revision and files[1] the to revision when they
    // become arguments.
    for (std::int32_t revision : {from_revision, to_revision}) {
      // Revision 3 of Content/A.uasset becomes "qv-Rev-3-A.uasset". The number keeps two different
      // revisions of one asset apart.
      std::filesystem::path file =
          diff_folder / ("qv-Rev-" + std::to_string(revision) + "-" + base);
      CommandResult<FetchedBytes> fetched =
          fetch_content_to_file(*client, repo_id, path, revision, file);
      if (!fetched)
        return std::unexpected(revision_write_error(std::move(fetched.error())));
      files.push_back(file.native());
    }
    auto child = spawn_child({.program = target->tools.editor,
                              .args = {target->uproject.native(), "-diff", files[0], files[1]}});
    if (!child)
      return std::unexpected(launch_diff_error(child.error()));
    // The diff editor is not entered in the map, so it neither blocks a launch nor counts as the
    // workspace's running editor. The files stay on disk, as the editor may read them after this
    // returns.
    reap_when_done(executor, std::move(*child));
    return {};
  });
}

// Whether every compiled module the editor build lists is on disk.
bool modules_missing(const std::filesystem::path& uproject) {
  std::filesystem::path folder =
      (uproject.has_parent_path() ? uproject.parent_path() : std::filesystem::path()) / "Binaries" /
      "Win64";
  common::IoResult<std::string> text = common::read_file(folder / "UnrealEditor.modules");
  if (!text || !is_valid_utf8(*text))
    return true;
  std::string_view body = *text;
  // The UTF-8 byte-order mark is dropped before parsing, as it is not part of the JSON text.
  if (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  json::JsonResult<json::JsonValue> document = json::parse_json_ordered(body);
  if (!document)
    return true;
  const json::JsonValue* modules = document->find("Modules");
  const json::OrderedObject* listed = modules ? modules->as_ordered_object() : nullptr;
  if (listed == nullptr)
    return true;
  for (const auto& [name, library] : *listed) {
    // Entries whose value is not a string name no file and do not count as missing.
    const std::string* file = library.as_string();
    if (file == nullptr)
      continue;
    std::error_code ec;
    // A folder under the library's name does not count, and with the error code a failed lookup
    // reads as missing instead of throwing.
    if (!std::filesystem::is_regular_file(folder / *file, ec))
      return true;
  }
  return false;
}

// No project file answers false, but one that cannot be read as a project is an error, so the
// caller can tell them apart.
asio::awaitable<CommandResult<bool>> unreal_needs_compile(CommandContext ctx) {
  CommandResult<std::filesystem::path> workspace = co_await open_workspace_root(ctx.state);
  if (!workspace)
    co_return std::unexpected(std::move(workspace.error()));
  co_return co_await ctx.run_blocking([&]() -> CommandResult<bool> {
    std::optional<std::filesystem::path> uproject = find_uproject(*workspace);
    if (!uproject)
      return false;
    CommandResult<UnrealProjectInfo> info = read_uproject_info(*uproject, "");
    if (!info)
      return std::unexpected(std::move(info.error()));
    if (!info->is_cpp)
      return false;  // blueprint-only projects never compile
    return modules_missing(*uproject);
  });
}

}  // namespace

// The services are copied into the handler, which can run after the caller's reference is gone.
// The arguments of the diff are bound by position, so their order must match the function's
// parameters.
void register_editor_commands(CommandTable& table, const UnrealServices& services) {
  table.add("open_project_folder", [services](CommandContext ctx) {
    return open_project_folder(std::move(ctx), services);
  });
  table.add("launch_unreal_editor", launch_unreal_editor);
  table.add("is_unreal_editor_running", is_unreal_editor_running);
  table.add("diff_uasset_in_unreal", diff_uasset_in_unreal, arg<std::string>("path"),
            arg<std::int32_t>("fromRevision"), arg<std::int32_t>("toRevision"));
  table.add("unreal_needs_compile", unreal_needs_compile);
}

}  // namespace quarvane::desktop
