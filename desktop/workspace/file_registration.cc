#include <cstddef>
#include <string>
#include <vector>

#include "desktop/workspace/file_commands.h"

namespace quarvane::desktop {
namespace {

// The listing's rows as the reply body. A large workspace's listing is tens
// of megabytes of text: written into room made once, judged by a sample of
// rows spread over the list with a quarter to spare, since text grown by
// doubling is copied at every step and touches twice its size in fresh
// memory.
std::string listing_json(const std::vector<LocalFileEntry>& rows) {
  constexpr std::size_t kSample = 64;
  std::size_t room = 128;
  if (rows.size() > kSample) {
    std::string sample;
    json::JsonWriter writer(sample);
    const std::size_t step = rows.size() / kSample;
    for (std::size_t i = 0; i < kSample; ++i)
      json::JsonCodec<LocalFileEntry>::encode(writer, rows[i * step]);
    const std::size_t each = sample.size() / kSample + 2;  // and a comma
    room = each * rows.size() + each * rows.size() / 4 + 2;
  }
  std::string out;
  out.reserve(room);
  json::append_json(out, rows);
  return valid_utf8_text(std::move(out));
}

asio::awaitable<IpcReply> list_files_reply(CommandContext ctx, IpcArgs, std::string_view) {
  CommandResult<std::vector<LocalFileEntry>> rows = co_await list_files(std::move(ctx));
  if (!rows)
    co_return IpcReply::from_error(std::move(rows.error()));
  co_return IpcReply{true, listing_json(*rows)};
}

}  // namespace

void register_file_commands(CommandTable& table) {
  table.add_task("list_files", list_files_reply);
  table.add("get_file_status", get_file_status, arg<std::vector<std::string>>("paths"));
  table.add("list_local_files", list_local_files);
  table.add("get_dismissed_paths", get_dismissed_paths);
  table.add("set_dismissed_paths", set_dismissed_paths, arg<std::vector<std::string>>("paths"));
  table.add("check_pending_sync", check_pending_sync);
  table.add("get_file_history", get_file_history, arg<std::string>("path"));
  table.add("get_repository_history", get_repository_history,
            arg<std::optional<std::int32_t>>("limit"), arg<std::optional<std::int32_t>>("offset"));
  table.add("download_file_revision", download_file_revision, arg<std::string>("path"),
            arg<std::int32_t>("revision"), arg<std::string>("saveTo"));
  table.add("get_revision_content", get_revision_content, arg<std::string>("path"),
            arg<std::int32_t>("revision"));
}

}  // namespace quarvane::desktop
