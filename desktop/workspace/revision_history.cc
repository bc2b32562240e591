// get_file_history and get_repository_history: commits as the server lists
// them, passed on with only the keys the web interface reads.
#include "common/url_encoding.h"
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/workspace_client.h"
#include "records/file_records.h"

namespace quarvane::desktop {
namespace {

// The page size get_file_history sends with each request, and the limit get_repository_history
// falls back on when its caller gives none.
constexpr std::int32_t kHistoryPage = 50;

// Takes the entries by value so their strings can be moved into the rows rather than copied. The
// order of the list is kept, and an empty list gives no rows.
std::vector<HistoryRow> history_rows(std::vector<records::HistoryEntry> entries) {
  std::vector<HistoryRow> rows;
  rows.reserve(entries.size());
  for (records::HistoryEntry& entry : entries) {
    // Filled by position: these values must stay in the order HistoryRow declares its fields,
    // since two swapped strings would still compile.
    HistoryRow row{std::move(entry.commit_hash),
                   std::move(entry.message),
                   std::move(entry.author),
                   std::move(entry.created_at),
                   {}};
    row.files.reserve(entry.files.size());
    for (records::HistoryFileEntry& file : entry.files)
      row.files.push_back(
          {std::move(file.path), file.revision_number, file.file_size, file.is_delete});
    rows.push_back(std::move(row));
  }
  return rows;
}

asio::awaitable<CommandResult<std::vector<HistoryRow>>> fetch_history(const CommandContext& ctx,
                                                                      std::string query) {
  CommandResult<WorkspaceClient> open = co_await workspace_client(ctx);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  // Only the repository id is encoded here; the query is appended as it comes, so callers encode
  // their own values.
  const std::string path =
      "/api/files/" + common::encode_path_segment(open->repo.id) + "/history?" + query;
  // The request blocks, so it goes through run_blocking. Capturing by reference works because this
  // coroutine's frame keeps `open` and `path` alive until the await ends.
  auto entries = co_await ctx.run_blocking(
      [&] { return open->client.request_list<records::HistoryEntry>("GET", path); });
  if (!entries)
    co_return std::unexpected(std::move(entries.error()));
  co_return history_rows(std::move(*entries));
}

}  // namespace

asio::awaitable<CommandResult<std::vector<HistoryRow>>> get_file_history(CommandContext ctx,
                                                                         std::string path) {
  // Without the encoding, an "&" in a file name would end the parameter early: "a&b.txt" goes out
  // as "path=a%26b.txt&limit=50".
  co_return co_await fetch_history(
      ctx, "path=" + common::percent_encode(path) + "&limit=" + std::to_string(kHistoryPage));
}

asio::awaitable<CommandResult<std::vector<HistoryRow>>> get_repository_history(
    CommandContext ctx, std::optional<std::int32_t> limit, std::optional<std::int32_t> offset) {
  co_return co_await fetch_history(ctx, "limit=" + std::to_string(limit.value_or(kHistoryPage)) +
                                            "&offset=" + std::to_string(offset.value_or(0)));
}

}  // namespace quarvane::desktop
