// Obliteration: the server removes files with their whole history, for good.
// The list goes in batches of 500, in the order given, one request at a
// time; the web interface hears "obliterate-progress" before each batch and
// once after the last, and every finished batch is logged.
//
// What is gone stays said: a batch that fails ends the run, and when earlier
// batches had already been obliterated the error says how many and what
// they removed (a warning record says it where the error carries no
// message), so nobody reads the failure as "nothing happened". A batch the
// server answers with `success` false has failed like any other.
#include "desktop/server_commands/admin_obliterate_commands.h"

#include <fmt/format.h>
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "common/log.h"
#include "desktop/api/server_reply.h"
#include "desktop/core/command_context.h"
#include "desktop/core/events.h"
#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/log_targets.h"
#include "desktop/server_commands/long_request.h"
#include "records/admin_maintenance_records.h"

namespace quarvane::desktop {
namespace {

void add(records::ObliterateResult& totals, const records::ObliterateResult& batch) {
  totals.files_deleted += batch.files_deleted;
  totals.revisions_deleted += batch.revisions_deleted;
  totals.chunks_deleted += batch.chunks_deleted;
}

CommandResult<records::ObliterateResult> send_batch(const ApiClient& api, const std::string& path,
                                                    std::span<const std::string> paths) {
  json::JsonValue::Array items;
  items.reserve(paths.size());
  for (const std::string& p : paths)
    items.emplace_back(p);
  json::JsonValue body = json::JsonValue::object({{"paths", json::JsonValue(std::move(items))}});
  CommandResult<ServerReply<records::ObliterateResult>> reply =
      long_request<records::ObliterateResult>(api, "POST", path, body);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  if (!reply->data)
    return std::unexpected(CommandError::server_error(std::string(kAdminNoData)));
  return *reply->data;
}

// The same failure with more said; a variant without a message is kept.
CommandError with_suffix(const CommandError& error, const std::string& suffix) {
  const std::string message = error.message() + suffix;
  switch (error.kind()) {
    case CommandError::Kind::kNetworkError:
      return CommandError::network_error(message);
    case CommandError::Kind::kServerError:
      return CommandError::server_error(message);
    case CommandError::Kind::kPermissionDenied:
      return CommandError::permission_denied(message);
    case CommandError::Kind::kInvalidResponse:
      return CommandError::invalid_response(message);
    case CommandError::Kind::kInternalError:
      return CommandError::internal_error(message);
    default:
      return error;
  }
}

// The failure of batch `k` of `batches`, saying what the earlier ones removed.
CommandError failure_after(const CommandError& error, std::uint64_t k, std::uint64_t batches,
                           const records::ObliterateResult& done) {
  if (k == 1)
    return error;
  std::string said = fmt::format(
      "; batches 1 to {} of {} were already obliterated: {} files, {} revisions, {} chunks "
      "deleted",
      k - 1, batches, done.files_deleted, done.revisions_deleted, done.chunks_deleted);
  if (error.kind() == CommandError::Kind::kNotAuthenticated)
    log::warn(kAdminLogTarget, "Obliterate stopped" + said);
  return with_suffix(error, said);
}

// Decoded by hand (the paths leave the call's text as soon as they are
// read); the signature names these same specs.
constexpr auto kObliterateRepoId = arg<std::int64_t>("repoId");
constexpr auto kPaths = arg<std::vector<std::string>>("paths");

asio::awaitable<IpcReply> admin_obliterate_files(CommandContext ctx, IpcArgs payload,
                                                 std::string_view command) {
  auto repo_id = decode_arg(payload, kObliterateRepoId, command);
  if (!repo_id)
    co_return IpcReply::rejected_text(repo_id.error());
  auto paths = decode_arg(payload, kPaths, command);
  if (!paths)
    co_return IpcReply::rejected_text(paths.error());
  payload = IpcArgs();
  CommandResult<ApiClient> api = co_await ctx.admin_client();
  if (!api)
    co_return IpcReply::from_error(std::move(api.error()));

  NullEventSink no_window;
  EventSink& events = ctx.events ? *ctx.events : no_window;
  const std::string path = "/api/admin/repositories/" + std::to_string(*repo_id) + "/obliterate";
  const std::uint64_t n = paths->size();
  const std::uint64_t batches = (n + kObliterateBatch - 1) / kObliterateBatch;
  records::ObliterateResult totals;
  auto progress = [&](std::uint64_t batch, std::uint64_t processed) {
    (void)emit_obliterate_progress(events, {batch, batches, processed, n, totals.files_deleted,
                                            totals.revisions_deleted, totals.chunks_deleted});
  };
  for (std::uint64_t k = 1; k <= batches; ++k) {
    const std::uint64_t first = (k - 1) * kObliterateBatch;
    progress(k, first);
    std::span<const std::string> batch(paths->data() + first,
                                       std::min<std::uint64_t>(kObliterateBatch, n - first));
    CommandResult<records::ObliterateResult> done =
        co_await ctx.run_blocking([&] { return send_batch(*api, path, batch); });
    if (!done)
      co_return IpcReply::from_error(failure_after(done.error(), k, batches, totals));
    add(totals, *done);
    log::info(kAdminLogTarget, fmt::format("Obliterate batch {}/{}: {} files deleted", k, batches,
                                           done->files_deleted));
  }
  progress(batches, n);
  co_return IpcReply{true, command_result_json(totals)};
}

}  // namespace

void register_admin_obliterate_commands(CommandTable& table) {
  table.add_task("admin_obliterate_files", admin_obliterate_files,
                 signature_of<records::ObliterateResult>(kObliterateRepoId, kPaths));
}

}  // namespace quarvane::desktop
