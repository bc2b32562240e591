#include "cli/commands/clone_command.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/command_support.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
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

// The folder to clone into: the one named, else one named after the
// repository below the current folder.
CliResult<fs::path> clone_target(const CloneArgs& args, const RepositoryInfo& repo) {
  if (args.path)
    return fs::path(*args.path);
  // The name comes from the server: used as a folder only when it cannot
  // lead anywhere but one level below the current folder.
  if (!is_plain_folder_name(repo.name)) {
    return std::unexpected(CliError::other(
        "the repository name '" + repo.name +
        "' cannot be used as a folder name; name the folder to clone into: quarvane clone " +
        args.repo + " <folder>"));
  }
  auto cwd = current_folder();
  if (!cwd)
    return std::unexpected(cwd.error());
  return *cwd / repo.name;
}

// Creates `target` unless it is there already and empty; a folder that
// holds anything is refused.
CliResult<void> make_empty_folder(const fs::path& target) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::directory_iterator entries(target, ec);
    if (ec)
      return std::unexpected(CliError::io(ec));
    if (entries != fs::directory_iterator()) {
      return std::unexpected(
          CliError::other("Directory '" + target.string() + "' already exists and is not empty"));
    }
  }
  fs::create_directories(target, ec);
  if (ec)
    return std::unexpected(CliError::io(ec));
  return {};
}

// The workspace's configuration, and the default ignore file unless one is
// there.
CliResult<void> write_workspace_files(const fs::path& target, const RepositoryInfo& repo,
                                      const std::string& username) {
  if (auto written = workspace::write_workspace_config(target, std::to_string(repo.id), repo.name,
                                                       load_shared_config().default_server_url,
                                                       username + "-cli", username);
      !written) {
    return std::unexpected(CliError::from(written.error()));
  }
  if (auto written = workspace::write_default_ignore_file(target); !written)
    return std::unexpected(CliError::io(written.error()));
  return {};
}

// The server files a clone downloads, and the revision it is at with them.
struct CloneList {
  std::vector<const ListedServerFile*> selected;
  std::int32_t highest = 0;
};

CloneList files_to_clone(const std::vector<ListedServerFile>& files) {
  CloneList list;
  std::uint64_t invalid = 0;
  for (const ListedServerFile& file : files) {
    // The newest revision may be a deletion; the clone is at it all the same.
    if (file.is_deleted) {
      list.highest = std::max(list.highest, file.current_revision.value_or(0));
      continue;
    }
    if (!workspace::is_valid_server_path(file.path)) {
      print_err("Warning: skipping invalid server path " + file.path);
      ++invalid;
      continue;
    }
    if (!file.current_revision || *file.current_revision <= 0)
      continue;
    list.selected.push_back(&file);
    list.highest = std::max(list.highest, *file.current_revision);
  }
  if (invalid != 0) {
    print_err(fmt::format("Warning: {} file(s) with invalid server paths were skipped", invalid));
  }
  return list;
}

struct CloneDownloads {
  std::uint64_t downloaded = 0;
  std::uint64_t failed = 0;
  std::optional<FailedDownload> first_failure;
};

// Downloads every selected file with its snapshot; a file that fails is
// warned of and the others go on.
CloneDownloads download_files(ApiClient& api, const std::string& repo_id, const fs::path& target,
                              const std::vector<const ListedServerFile*>& selected, bool json) {
  std::optional<ProgressDisplay> bar;
  if (!json)
    bar = progress_bar(selected.size());
  workspace::SnapshotChangeSet changes;
  workspace::PendingFolderSyncs folders;
  CloneDownloads done;
  for (const ListedServerFile* file : selected) {
    if (bar)
      bar->set_message(file->path);
    CliResult<void> written =
        download_server_file(api, repo_id, target, file->path, *file->current_revision, &folders);
    if (written) {
      workspace::record_snapshot(changes, target, file->path, *file->current_revision);
      ++done.downloaded;
    } else {
      print_err("Warning: failed to download " + file->path + ": " + written.error().message());
      if (!done.first_failure)
        done.first_failure = FailedDownload{file->path, written.error().message()};
      ++done.failed;
    }
    if (bar)
      bar->inc();
  }
  if (bar)
    bar->finish_and_clear();
  folders.flush();
  workspace::save_snapshots(target, changes);
  return done;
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
  auto target = clone_target(args, *repo);
  if (!target)
    return std::unexpected(target.error());
  if (auto made = make_empty_folder(*target); !made)
    return std::unexpected(made.error());
  const std::string shown = target->string();
  if (!args.json)
    print_out("Cloning " + repo->name + " into " + shown + "...");
  if (auto written = write_workspace_files(*target, *repo, session->user.username); !written)
    return std::unexpected(written.error());

  const std::string repo_id = std::to_string(repo->id);
  auto files = session->api.list_files(repo_id);
  if (!files)
    return std::unexpected(files.error());
  const CloneList list = files_to_clone(*files);
  const CloneDownloads done =
      download_files(session->api, repo_id, *target, list.selected, args.json);
  // With files missing the revision stays 0; the run ends in the error
  // below once it has said what it did.
  if (done.failed == 0) {
    if (auto recorded = workspace::set_last_synced_revision(*target, list.highest); !recorded)
      return std::unexpected(CliError::from(recorded.error()));
  }

  if (args.json) {
    print_pretty_json(JsonValue::ordered({{"repo_name", repo->name},
                                          {"local_path", shown},
                                          {"files_downloaded", done.downloaded},
                                          {"files_failed", done.failed}}));
  } else {
    print_out(fmt::format("Cloned {} ({} files) into {}", repo->name, done.downloaded, shown));
  }
  if (done.first_failure) {
    return std::unexpected(
        downloads_failed(done.failed, "run 'quarvane sync' to retry them", *done.first_failure));
  }
  return {};
}

}  // namespace quarvane::cli
