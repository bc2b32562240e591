#include "cli/commands/clone_command.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cli/app/output.h"
#include "cli/app/progress.h"
#include "cli/commands/command_support.h"
#include "cli/session/user_config.h"
#include "cli/workspace/path_resolution.h"
#include "common/atomic_file.h"
#include "workspace/atomic_write.h"
#include "workspace/ignore_rules.h"
#include "workspace/snapshots.h"
#include "workspace/workspace_config.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

namespace {

const RepositoryInfo* find_repository(const std::vector<RepositoryInfo>& repos,
                                      const std::string& wanted) {
  for (const RepositoryInfo& repo : repos) {
    if (repo.name == wanted || std::to_string(repo.id) == wanted)
      return &repo;
  }
  return nullptr;
}

// Whether a name the server gives can be a folder of its own under the
// current one: one path component, not "." or "..", no separator of either
// platform and no control character.
bool is_plain_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

}  // namespace

CliResult<void> run_clone(const CloneArgs& args) {
  auto session = open_default_session();
  if (!session)
    return std::unexpected(session.error());
  auto repos = session->api.list_repositories();
  if (!repos)
    return std::unexpected(repos.error());
  const RepositoryInfo* repo = find_repository(*repos, args.repo);
  if (repo == nullptr) {
    return std::unexpected(CliError::other("Repository '" + args.repo + "' not found"));
  }

  fs::path target;
  if (args.path) {
    target = fs::path(*args.path);
  } else {
    // The name comes from the server: used as a folder only when it cannot
    // lead anywhere but one level below the current folder.
    if (!is_plain_folder_name(repo->name)) {
      return std::unexpected(CliError::other(
          "the repository name '" + repo->name +
          "' cannot be used as a folder name; name the folder to clone into: quarvane clone " +
          args.repo + " <folder>"));
    }
    auto cwd = current_folder();
    if (!cwd)
      return std::unexpected(cwd.error());
    target = *cwd / repo->name;
  }
  const std::string shown = target.string();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::directory_iterator entries(target, ec);
    if (ec)
      return std::unexpected(CliError::io(ec));
    if (entries != fs::directory_iterator()) {
      return std::unexpected(
          CliError::other("Directory '" + shown + "' already exists and is not empty"));
    }
  }
  fs::create_directories(target, ec);
  if (ec)
    return std::unexpected(CliError::io(ec));
  if (!args.json)
    print_out("Cloning " + repo->name + " into " + shown + "...");

  const std::string& username = session->user.username;
  if (auto written = workspace::write_workspace_config(target, std::to_string(repo->id), repo->name,
                                                       load_shared_config().default_server_url,
                                                       username + "-cli", username);
      !written) {
    return std::unexpected(CliError::from(written.error()));
  }
  fs::path ignore_file = target / std::string(workspace::kIgnoreFileName);
  if (!fs::exists(fs::symlink_status(ignore_file, ec))) {
    auto written = common::replace_file_atomic(ignore_file, workspace::kDefaultIgnoreText,
                                               common::default_temp_name(ignore_file));
    if (!written)
      return std::unexpected(CliError::io(written.error()));
  }

  auto files = session->api.list_files(std::to_string(repo->id));
  if (!files)
    return std::unexpected(files.error());
  std::vector<const ListedServerFile*> selected;
  std::uint64_t invalid = 0;
  // The newest revision may be a deletion; the clone is at it all the same.
  std::int32_t highest = 0;
  for (const ListedServerFile& file : *files) {
    if (file.is_deleted) {
      highest = std::max(highest, file.current_revision.value_or(0));
      continue;
    }
    if (!workspace::is_valid_server_path(file.path)) {
      print_err("Warning: skipping invalid server path " + file.path);
      ++invalid;
      continue;
    }
    if (!file.current_revision || *file.current_revision <= 0)
      continue;
    selected.push_back(&file);
  }
  if (invalid != 0) {
    print_err(fmt::format("Warning: {} file(s) with invalid server paths were skipped", invalid));
  }

  std::optional<ProgressDisplay> bar;
  if (!args.json)
    bar = progress_bar(selected.size());
  workspace::SnapshotChangeSet changes;
  workspace::PendingFolderSyncs folders;
  std::uint64_t downloaded = 0;
  std::uint64_t failed = 0;
  std::optional<FailedDownload> first_failure;
  const std::string repo_id = std::to_string(repo->id);
  for (const ListedServerFile* file : selected) {
    if (bar)
      bar->set_message(file->path);
    highest = std::max(highest, *file->current_revision);
    CliResult<void> written = download_server_file(session->api, repo_id, target, file->path,
                                                   *file->current_revision, &folders);
    if (written) {
      workspace::record_snapshot(changes, target, file->path, *file->current_revision);
      ++downloaded;
    } else {
      print_err("Warning: failed to download " + file->path + ": " + written.error().message());
      if (!first_failure)
        first_failure = FailedDownload{file->path, written.error().message()};
      ++failed;
    }
    if (bar)
      bar->inc();
  }
  if (bar)
    bar->finish_and_clear();
  folders.flush();
  workspace::save_snapshots(target, changes);

  // With files missing the revision stays 0; the run ends in the error
  // below once it has said what it did.
  if (failed == 0) {
    if (auto recorded = workspace::set_last_synced_revision(target, highest); !recorded)
      return std::unexpected(CliError::from(recorded.error()));
  }

  if (args.json) {
    print_pretty_json(JsonValue::ordered({{"repo_name", repo->name},
                                          {"local_path", shown},
                                          {"files_downloaded", downloaded},
                                          {"files_failed", failed}}));
  } else {
    print_out(fmt::format("Cloned {} ({} files) into {}", repo->name, downloaded, shown));
  }
  if (first_failure) {
    return std::unexpected(
        downloads_failed(failed, "run 'quarvane sync' to retry them", *first_failure));
  }
  return {};
}

}  // namespace quarvane::cli
