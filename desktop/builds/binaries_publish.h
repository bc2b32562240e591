// Publishing precompiled editor binaries: the module binaries the
// UnrealEditor.modules files of the project and its plugins name, uploaded
// with the per-file upload under /api/binaries/ and registered as the set of
// one commit. Run by hand (publish_editor_binaries_manual, after checking the
// workspace matches the server's latest code commit) and by the check-in in
// the background after a compiled check-in that touched code.
#ifndef QUARVANE_DESKTOP_BUILDS_BINARIES_PUBLISH_H_
#define QUARVANE_DESKTOP_BUILDS_BINARIES_PUBLISH_H_

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/builds/builds_services.h"
#include "desktop/builds/log_targets.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/plugin_updater/reserved_plugin_path.h"
#include "desktop/workspace/checkin_commands.h"

namespace quarvane::desktop {

std::size_t count_code_files(const std::set<std::string>& paths);

struct ScannedBinary {
  std::filesystem::path full;
  std::string relative;  // to the project folder, "/" separators
  std::filesystem::file_time_type mtime;
  std::uint64_t size = 0;
};

struct BinariesScan {
  std::string engine_version;  // the .uproject's EngineAssociation, or ""
  std::vector<ScannedBinary> binaries;
};

// Blocking. The locally built, unversioned binaries of the workspace's
// project and plugins; FILE_ERROR on a missing listed binary or BuildIds
// that differ.
CommandResult<BinariesScan> scan_editor_binaries(const std::filesystem::path& workspace);

// Publishes the workspace's binaries as the set of `commit_hash`; answers
// "Published {n} editor binaries for commit {first 8 of the hash}". Refused
// while an engine tool runs (`build_running` above 0), and aborted when one
// started or a binary changed during the upload.
asio::awaitable<CommandResult<std::string>> publish_editor_binaries(
    const CommandContext& ctx, ApiClient api, std::int64_t repo_id, std::filesystem::path workspace,
    std::string commit_hash, SharedCell build_running,
    BuildsServices services = BuildsServices::system());

// The check-in's after-commit publish (CheckinOptions::publish): the
// workspace's binaries as the set of the commit just made.
EditorBinariesPublisher editor_binaries_publisher(
    BuildsServices services = BuildsServices::system());

// publish_editor_binaries_manual
void register_binaries_publish_commands(CommandTable& table, const BuildsServices& services);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_BINARIES_PUBLISH_H_
