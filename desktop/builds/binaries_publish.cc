/*
 * Collects the locally built Unreal editor binaries of a workspace, uploads them one by one and
 * registers them on the server as the set of one commit. The scan turns modules files into a list
 * of paths with size and time; the upload hashes and sends that list, compares it with the disk
 * again and only then posts the registration. Both steps run off the coroutine through
 * run_blocking, in a coroutine shared by the manual command and the check-in publisher. The build
 * counter is a shared cell, read before the scan and again after the last upload.
 */
#include "desktop/builds/binaries_publish.h"

#include <algorithm>
#include <optional>

#include "common/atomic_file.h"
#include "common/log.h"
#include "desktop/builds/file_upload.h"
#include "desktop/core/command_helpers.h"
#include "desktop/unreal/file_digest.h"
#include "desktop/unreal/unreal_project.h"
#include "desktop/workspace/code_files.h"
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/repo_id.h"
#include "json/json.h"
#include "workspace/checkouts.h"
#include "workspace/ignore_rules.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

namespace {

// Body of the final publish request. It is built after the last upload, and `files` keeps the
// order of the scan.
struct PublishBinariesBody {
  std::string commit_hash;
  std::string platform;
  std::string engine_version;
  std::vector<records::ManifestFile> files;
};
QUARVANE_JSON_RECORD(PublishBinariesBody, QUARVANE_JSON_FIELD(commit_hash),
                     QUARVANE_JSON_FIELD(platform), QUARVANE_JSON_FIELD(engine_version),
                     QUARVANE_JSON_FIELD(files));

// Paths leave here with "/" whatever the platform wrote, so Binaries\Win64\A.dll becomes
// Binaries/Win64/A.dll. The ignore rules, the reserved plugin check, the duplicate check and the
// published names all work on this form.
std::string slash_text(const fs::path& path) {
  std::string text = path_text(path);
  std::ranges::replace(text, '\\', '/');
  return text;
}

// Folds ASCII letters only and passes other bytes through, so the bytes of a UTF-8 name stay
// intact.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  });
  return out;
}

// A path below `base`, or nothing when it would leave it.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& base) {
  // Compares the path text alone, without touching the disk. With base /w, /w/a/../b gives "b" and
  // is kept, while /x gives "../x" and is refused; an empty result means the two have no common
  // root.
  fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || *relative.begin() == "..")
    return std::nullopt;
  return relative;
}

// One folder that may hold a modules file. `label` is the text for the BuildId error, and
// `is_project` turns on the search for .target files.
struct BinaryRoot {
  fs::path folder;    // .../Binaries/Win64
  std::string label;  // "the project" or "plugin '{name}'"
  bool is_project = false;
};

// The project's own root goes in first, so its BuildId, when it has one, becomes the reference for
// the plugins. Plugins follow in the order the directory walk meets them.
std::vector<BinaryRoot> binary_roots(const fs::path& workspace, const fs::path& project) {
  std::vector<BinaryRoot> roots{{project / "Binaries" / "Win64", "the project", true}};
  std::error_code error;
  if (!fs::is_directory(project / "Plugins", error))
    return roots;
  fs::recursive_directory_iterator walk(project / "Plugins",
                                        fs::directory_options::skip_permission_denied, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    std::error_code entry_error;
    // A plugin is recognised by its .uplugin file at any depth below Plugins, and the folder
    // holding that file is the plugin folder.
    if (walk->is_directory(entry_error) || walk->path().extension() != ".uplugin")
      continue;
    fs::path plugin = walk->path().parent_path();
    // A plugin that does not lie below the workspace is still added here; the scan then refuses
    // its files with an error instead of dropping them silently.
    std::optional<fs::path> relative = relative_below(plugin, workspace);
    if (relative && is_reserved_plugin_path(slash_text(*relative)))
      continue;
    // The name is used only in the label, which ends up in an error message, so bytes that are not
    // valid UTF-8 are replaced by "unknown".
    std::string name = plugin.filename().string();
    roots.push_back({plugin / "Binaries" / "Win64",
                     "plugin '" + (is_valid_utf8(name) ? name : std::string("unknown")) + "'",
                     false});
  }
  return roots;
}

// The first BuildId met in a scan and the root it came from. One instance is passed through the
// roots of a scan, so each later id is compared with the same reference.
struct FirstBuildId {
  std::string label;
  std::string id;
};

// The files a root offers, in order: its modules file, the binaries it
// lists, and (the project's own root) its .target files.
CommandResult<std::vector<fs::path>> root_candidates(const BinaryRoot& root,
                                                     std::optional<FirstBuildId>& first) {
  const fs::path modules = root.folder / "UnrealEditor.modules";
  // A modules file that can't be read, for instance because the root was never built, gives an
  // empty list and not an error. Such a root adds nothing to the set.
  CommandResult<std::string> text = [&]() -> CommandResult<std::string> {
    auto read = common::read_file(modules);
    if (!read)
      return std::unexpected(CommandError::from_io(read.error()));
    return *read;
  }();
  if (!text)
    return std::vector<fs::path>{};
  std::string_view body = *text;
  // The JSON text has to start after any UTF-8 byte order mark, so the three bytes are cut off
  // before parsing.
  while (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  json::JsonResult<json::JsonValue> document = json::parse_json_ordered(body);
  if (!document) {
    // An unparsable modules file drops only its own root, with a warning in the log; the other
    // roots are still scanned.
    log::warn(kBuildsLogTarget,
              "editor binaries: unparsable " + path_text(modules) + ": " + document.error().text());
    return std::vector<fs::path>{};
  }
  // The comparison comes before the scan filters out versioned files, so a versioned plugin takes
  // part in it too. A root without a string BuildId is not compared and does not become the
  // reference.
  if (const json::JsonValue* id = document->find("BuildId"); id && id->is_string()) {
    if (!first) {
      first = FirstBuildId{root.label, *id->as_string()};
    } else if (first->id != *id->as_string()) {
      return std::unexpected(CommandError::file_error(
          "Editor binaries BuildId mismatch: " + root.label + " was built with BuildId '" +
          *id->as_string() + "' but " + first->label + " was built with '" + first->id +
          "'. Rebuild everything on one engine and check in again."));
    }
  }
  // The modules file itself is published along with the binaries it lists.
  std::vector<fs::path> candidates{modules};
  if (const json::JsonValue* listed = document->find("Modules")) {
    if (const json::OrderedObject* members = listed->as_ordered_object()) {
      for (const auto& [name, value] : *members) {
        // Joining keeps ".." parts, and an absolute name replaces the folder, so a listed name can
        // point elsewhere. The scan checks each candidate against the workspace and the project
        // for that reason.
        if (value.is_string())
          candidates.push_back(root.folder / *value.as_string());
      }
    }
  }
  // The .target files are not taken from the Modules list, so they are found by their extension in
  // the project's folder.
  if (root.is_project) {
    std::error_code error;
    for (fs::directory_iterator it(root.folder, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().extension() == ".target")
        candidates.push_back(it->path());
    }
  }
  return candidates;
}

}  // namespace

// The manual command passes the checked out paths and refuses when the result is 1 or more.
std::size_t count_code_files(const std::set<std::string>& paths) {
  return static_cast<std::size_t>(
      std::ranges::count_if(paths, [](const std::string& p) { return is_code_file(p); }));
}

// Each candidate passes the same steps in a fixed order: .pdb, existence, workspace, ignore rules,
// project, duplicates, size and time. The order decides which problem is an error and which file
// is just left out. One error ends the whole scan, so a caller never gets a partial list.
CommandResult<BinariesScan> scan_editor_binaries(const fs::path& workspace) {
  std::optional<fs::path> uproject = find_uproject_sorted(workspace);
  if (!uproject)
    return std::unexpected(CommandError::file_error("No .uproject file found in the workspace"));
  CommandResult<fs::path> project = uproject_parent_dir(*uproject);
  if (!project)
    return std::unexpected(std::move(project.error()));
  BinariesScan scan{read_engine_association(*uproject), {}};
  workspace::IgnoreRules rules = workspace::load_ignore_rules(workspace);
  std::optional<FirstBuildId> first;
  // Project-relative paths already taken. Two module names for one file, or two .uplugin files in
  // one folder, would otherwise list a file twice.
  std::set<std::string> taken;
  for (const BinaryRoot& root : binary_roots(workspace, *project)) {
    CommandResult<std::vector<fs::path>> candidates = root_candidates(root, first);
    if (!candidates)
      return std::unexpected(std::move(candidates.error()));
    for (const fs::path& candidate : *candidates) {
      // Symbol files are left out before the existence check, so a listed .pdb that is absent
      // doesn't fail the scan.
      if (lower(candidate.filename().string()).ends_with(".pdb"))
        continue;
      std::error_code error;
      // Runs before the ignore rules, so a missing binary is an error even where a versioned one
      // would have been left out.
      if (!fs::exists(candidate, error)) {
        return std::unexpected(CommandError::file_error(
            "Module binary listed in UnrealEditor.modules is missing: " + path_text(candidate)));
      }
      std::optional<fs::path> in_workspace = relative_below(candidate, workspace);
      if (!in_workspace)
        return std::unexpected(
            CommandError::file_error("Path outside workspace: " + path_text(candidate)));
      std::string workspace_text = slash_text(*in_workspace);
      // Only ignored, unversioned files: a versioned binary travels with check-ins.
      if (is_reserved_plugin_path(workspace_text) || !rules.is_ignored(workspace_text))
        continue;
      // Published names are relative to the project folder, which may lie deeper than the
      // workspace root, so the path is worked out a second time against the project.
      std::optional<fs::path> in_project = relative_below(candidate, *project);
      if (!in_project)
        return std::unexpected(
            CommandError::file_error("Path outside project dir: " + path_text(candidate)));
      std::string relative = slash_text(*in_project);
      if (!taken.insert(relative).second)
        continue;
      std::uintmax_t size = fs::file_size(candidate, error);
      // The time is read only if the size was: a successful last_write_time clears `error` and
      // would hide a failed file_size.
      fs::file_time_type mtime =
          error ? fs::file_time_type{} : fs::last_write_time(candidate, error);
      if (error) {
        return std::unexpected(
            CommandError::file_error("stat " + path_text(candidate) + ": " + error.message()));
      }
      // Size and time recorded here are the baseline that changed_since_scan compares with after
      // the upload.
      scan.binaries.push_back({candidate, std::move(relative), mtime, size});
    }
  }
  return scan;
}

namespace {

// `hashed` is the byte count the digest saw. Three sizes must agree: at the scan, while hashing
// and now. A binary scanned at 8 bytes and grown to 9 counts as changed, the time catches a
// rewrite of equal length, and a file that can't be read any more counts as changed too.
bool changed_since_scan(const ScannedBinary& binary, std::int64_t hashed) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(binary.full, error);
  if (error || size != binary.size || static_cast<std::uint64_t>(hashed) != binary.size)
    return true;
  fs::file_time_type mtime = fs::last_write_time(binary.full, error);
  return error || mtime != binary.mtime;
}

// Blocking. Returning early at any step leaves the commit without a new set, because the
// registration is the last request.
CommandResult<records::PublishBinariesResult> upload_binaries(
    const ApiClient& api, std::int64_t repo_id, const BinariesScan& scan,
    const std::string& commit_hash, const SharedCell& build_running, EventSink& events,
    const BuildsServices& services) {
  const std::uint64_t total = scan.binaries.size();
  std::vector<records::ManifestFile> files;
  for (std::size_t i = 0; i < scan.binaries.size(); ++i) {
    // The progress count is the number of files already finished, so it starts at 0 and the last
    // "uploading" event of five files says 4.
    const ScannedBinary& binary = scan.binaries[i];
    (void)emit_phase_progress(events, kBinariesUploadProgress, {"uploading", i, total});
    CommandResult<FileDigest> digest = sha256_file_blocking(binary.full);
    if (!digest)
      return std::unexpected(std::move(digest.error()));
    if (digest->size > kMaxPublishedFileBytes) {
      return std::unexpected(CommandError::file_error(
          "File too large (" + std::to_string(digest->size) + " bytes): " + binary.relative));
    }
    FileUpload upload{UploadFamily::kBinaries,
                      repo_id,
                      binary.full,
                      digest->sha256,
                      digest->size,
                      nullptr,
                      nullptr};
    CommandResult<void> sent = upload_file(api, upload, services);
    if (!sent)
      return std::unexpected(std::move(sent.error()));
    // One entry is added per binary and none is skipped, so files[i] belongs to scan.binaries[i];
    // the check after the loop relies on that.
    files.push_back({binary.relative, digest->sha256, static_cast<std::int64_t>(digest->size)});
  }
  if (build_running->load() > 0) {
    return std::unexpected(
        CommandError::file_error("A build started during upload: editor binaries publish aborted"));
  }
  // All files are checked again after the last upload, because an early one can change while a
  // later one is being sent.
  for (std::size_t i = 0; i < scan.binaries.size(); ++i) {
    if (changed_since_scan(scan.binaries[i], files[i].size)) {
      return std::unexpected(CommandError::file_error("Editor binaries changed during upload (" +
                                                      scan.binaries[i].relative +
                                                      "): publish aborted"));
    }
  }
  (void)emit_phase_progress(events, kBinariesUploadProgress, {"publishing", total, total});
  // `files` is moved away here, so the check that reads its sizes has to stay above.
  PublishBinariesBody body{commit_hash, "Win64", scan.engine_version, std::move(files)};
  return api.request_data<records::PublishBinariesResult>(
      "POST", "/api/binaries/" + std::to_string(repo_id) + "/publish", json::to_json_value(body),
      "No data returned");
}

}  // namespace

// `ctx` is a reference and must outlive the awaited call; the other arguments are held by value,
// which lets the blocking lambdas refer to them across the suspensions.
asio::awaitable<CommandResult<std::string>> publish_editor_binaries(
    const CommandContext& ctx, ApiClient api, std::int64_t repo_id, fs::path workspace,
    std::string commit_hash, SharedCell build_running, BuildsServices services) {
  if (build_running->load() > 0) {
    co_return std::unexpected(
        CommandError::file_error("A build is running: editor binaries publish skipped"));
  }
  (void)emit_phase_progress(*ctx.events, kBinariesUploadProgress, {"scanning", 0, 0});
  CommandResult<BinariesScan> scan =
      co_await ctx.run_blocking([&] { return scan_editor_binaries(workspace); });
  if (!scan)
    co_return std::unexpected(std::move(scan.error()));
  // Also reached when the modules files exist but all candidates were filtered out. No empty set
  // is registered.
  if (scan->binaries.empty()) {
    co_return std::unexpected(CommandError::file_error(
        "No locally built editor binaries found (no UnrealEditor.modules)"));
  }
  CommandResult<records::PublishBinariesResult> published = co_await ctx.run_blocking([&] {
    return upload_binaries(api, repo_id, *scan, commit_hash, build_running, *ctx.events, services);
  });
  if (!published)
    co_return std::unexpected(std::move(published.error()));
  const std::size_t count = scan->binaries.size();
  log::info(kBuildsLogTarget, "Published " + std::to_string(count) +
                                  " editor binaries for commit " + commit_hash + " (set id " +
                                  std::to_string(published->id) + ")");
  // The log gets the full hash and the answer its first 8 characters; a shorter hash is given
  // whole.
  co_return "Published " + std::to_string(count) + " editor binaries for commit " +
      commit_hash.substr(0, 8);
}

namespace {

// Checks run from local to remote: open repository, project, running build, pending sync,
// checkouts, then the server's head code commit, whose hash the set is published under. The first
// one that fails ends the command.
asio::awaitable<CommandResult<std::string>> publish_editor_binaries_manual(
    CommandContext ctx, BuildsServices services) {
  std::string workspace_text;
  std::string repo_text;
  std::string workspace_id;
  SharedCell build_running;
  {
    // The needed fields are copied so that `state` is gone at the end of this block and isn't held
    // through the long awaits below. The copied cell still refers to the shared counter, so a
    // build started later is seen.
    auto state = co_await ctx.state->read();
    if (!state->current_repo)
      co_return std::unexpected(CommandError::repository_not_found("No repository open"));
    workspace_text = state->current_repo->local_path;
    repo_text = state->current_repo->id;
    workspace_id = state->current_repo->workspace_id;
    build_running = state->build_cell;
  }
  std::optional<std::int64_t> repo_id = parse_repo_id(repo_text);
  if (!repo_id)
    co_return std::unexpected(CommandError::config_error("Invalid repo id: " + repo_text));
  const fs::path workspace(workspace_text);
  CommandResult<void> project = co_await ctx.run_blocking([&]() -> CommandResult<void> {
    std::optional<fs::path> uproject = find_uproject_sorted(workspace);
    if (!uproject)
      return std::unexpected(CommandError::file_error("No Unreal project in this workspace"));
    // If it can't be told whether the project has modules, it counts as having none.
    if (!uproject_has_modules(read_uproject_json(*uproject)).value_or(false)) {
      return std::unexpected(
          CommandError::file_error("Not a C++ project: no editor binaries to publish"));
    }
    return {};
  });
  if (!project)
    co_return std::unexpected(std::move(project.error()));
  if (build_running->load() > 0) {
    co_return std::unexpected(
        CommandError::file_error("A build is running: wait for it to finish first"));
  }
  CommandResult<std::int32_t> pending = co_await check_pending_sync(ctx);
  if (!pending)
    co_return std::unexpected(std::move(pending.error()));
  if (*pending >= 1)
    co_return std::unexpected(CommandError::file_error("Sync to the latest revision first"));
  std::set<std::string> checkouts =
      co_await ctx.run_blocking([&] { return workspace::load_checkouts(workspace, workspace_id); });
  if (count_code_files(checkouts) >= 1) {
    co_return std::unexpected(
        CommandError::file_error("You have code files checked out: submit or revert them first"));
  }
  CommandResult<ApiClient> api = co_await ctx.client();
  if (!api)
    co_return std::unexpected(std::move(api.error()));
  CommandResult<records::HeadCodeCommit> head = co_await ctx.run_blocking([&] {
    return api->request_data<records::HeadCodeCommit>(
        "GET", "/api/binaries/" + std::to_string(*repo_id) + "/head-code-commit", std::nullopt,
        "No data returned");
  });
  if (!head)
    co_return std::unexpected(std::move(head.error()));
  if (!head->commit_hash)
    co_return std::unexpected(CommandError::file_error("No code commit on the server yet"));
  CommandResult<std::string> published =
      co_await publish_editor_binaries(ctx, std::move(*api), *repo_id, workspace,
                                       *head->commit_hash, build_running, std::move(services));
  // Only failures of the publish itself raise the event; the refusals above are given as the
  // command's answer alone.
  if (!published)
    (void)emit_binaries_upload_failed(*ctx.events, {published.error().display_text()});
  co_return published;
}

}  // namespace

// Adapts the shared publish to the check-in's interface: the success text is dropped and an error
// is handed back. No failure event is sent from here.
EditorBinariesPublisher editor_binaries_publisher(BuildsServices services) {
  return [services](CommandContext ctx,
                    EditorBinariesPublishRequest request) -> asio::awaitable<CommandResult<void>> {
    CommandResult<std::string> published = co_await publish_editor_binaries(
        ctx, std::move(request.client), request.repo_id, std::move(request.workspace_root),
        std::move(request.commit_hash), std::move(request.build_running), services);
    if (!published)
      co_return std::unexpected(std::move(published.error()));
    co_return CommandResult<void>{};
  };
}

void register_binaries_publish_commands(CommandTable& table, const BuildsServices& services) {
  // The coroutine takes both arguments by value, so each call runs on its own copies.
  table.add("publish_editor_binaries_manual", [services](CommandContext ctx) {
    return publish_editor_binaries_manual(std::move(ctx), services);
  });
}

}  // namespace quarvane::desktop
