// The working state a check-in hands from its upload half to its commit half.
#ifndef QUARVANE_DESKTOP_WORKSPACE_CHECKIN_CONTEXT_H_
#define QUARVANE_DESKTOP_WORKSPACE_CHECKIN_CONTEXT_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/api/api_client.h"
#include "desktop/core/app_config.h"
#include "desktop/core/command_context.h"
#include "desktop/transfer/upload_session.h"
#include "desktop/workspace/checkin_commands.h"
#include "records/upload_records.h"

namespace quarvane::desktop {

inline constexpr std::string_view kCheckinAdd = "add";

struct CheckinContext {
  CommandContext ctx;
  CheckinOptions options;
  Repository workspace;
  std::filesystem::path root;
  ApiClient api;
  std::string message;
  std::vector<std::string> upload_paths;  // named files that exist, in the order given
  std::vector<std::string> delete_paths;  // deletePaths, then named files that are gone
  bool compiled_ok = false;
  CancelFlag cancel;
  std::chrono::system_clock::time_point started_at;
  // The upload session when files were uploaded; it carries the commit hash
  // and the stamps the files had when they were chunked.
  std::optional<UploadSession> session;
  std::vector<records::CommitFileEntry> entries;  // additions first, then deletions
  std::uint64_t total_bytes = 0;
};

// Commits `entries` and brings the local records up to date.
asio::awaitable<CommandResult<void>> commit_checkin(CheckinContext& context);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_CHECKIN_CONTEXT_H_
