// The two commands that carry a task attachment's contents, and so leave the
// frame: the upload sends the file as the raw body (name and type in the
// query, form-encoded) with a time limit of its own, and the content fetch
// reads the raw reply without an envelope. Both send through the client's
// HTTP transport directly and report a transport failure with its own text.
//
// Contents cross the IPC boundary as JSON arrays of byte values, several
// times the size of the file; both directions are held to
// kMaxAttachmentBytes so a large file fails plainly instead of exhausting
// the program's memory.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/url_encoding.h"
#include "desktop/api/api_error_map.h"
#include "desktop/server_commands/attachment_limits.h"
#include "desktop/server_commands/collaboration_commands.h"
#include "desktop/server_commands/server_command_runner.h"
#include "records/task_records.h"

namespace quarvane::desktop {
namespace {

constexpr std::chrono::seconds kUploadTimeout{300};

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

CommandError too_large() {
  return CommandError::file_error(std::string(kAttachmentTooLargeText));
}

CommandResult<std::string> send_upload(const ApiClient& api, std::int64_t repo_id,
                                       std::int64_t task_id, const std::string& filename,
                                       const std::string& mime, std::vector<std::uint8_t> data) {
  if (!api.token())
    return std::unexpected(CommandError::not_authenticated());
  HttpRequest request;
  request.method = "POST";
  request.url = api.base_url() + "/api/tasks/" + std::to_string(repo_id) + "/tasks/" +
                std::to_string(task_id) +
                "/attachments?filename=" + common::form_urlencode(filename) +
                "&mime=" + common::form_urlencode(mime);
  request.headers.push_back({"Authorization", "Bearer " + *api.token(), true});
  request.headers.push_back({"Content-Type", "application/octet-stream", false});
  request.body = std::string(data.begin(), data.end());
  data = {};  // the body holds the bytes now
  request.total_timeout = kUploadTimeout;
  std::expected<HttpResponse, HttpError> response = api.http().send(request);
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().text));
  if (!is_success(response->status)) {
    return std::unexpected(map_api_error(
        response->status, response->body_error ? std::string() : utf8_lossy(response->body)));
  }
  if (response->body_error)
    return std::unexpected(CommandError::network_error(response->body_error->text));
  json::JsonResult<ServerReply<records::AttachmentInfo>> reply =
      json::decode_json<ServerReply<records::AttachmentInfo>>(response->body);
  if (!reply) {
    // The server said success, so the file may be stored: say so rather
    // than invite a second copy.
    return std::unexpected(CommandError::network_error(
        "error decoding response body: the server answered with success, so the attachment may "
        "have been stored, but its answer could not be read"));
  }
  if (std::optional<CommandError> failed = reported_failure(*reply))
    return std::unexpected(std::move(*failed));
  if (!reply->data)
    return std::unexpected(CommandError::server_error("No data returned"));
  return command_result_json(*reply->data);
}

// The announced length of a reply, when it gives one that parses.
std::optional<std::uint64_t> content_length(const HttpResponse& head) {
  const std::string* value = head.header("content-length");
  if (value == nullptr)
    return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size())
    return std::nullopt;
  return length;
}

CommandResult<std::string> fetch_content(const ApiClient& api, std::int64_t repo_id,
                                         std::int64_t att_id) {
  if (!api.token())
    return std::unexpected(CommandError::not_authenticated());
  HttpRequest request;
  request.url = api.base_url() + "/api/tasks/" + std::to_string(repo_id) + "/attachments/" +
                std::to_string(att_id) + "/content";
  request.headers.push_back({"Authorization", "Bearer " + *api.token(), true});
  std::string content;
  bool over_cap = false;
  request.body_sink = [&](std::string_view piece, const HttpResponse& head) {
    if (content.empty()) {
      std::optional<std::uint64_t> announced = content_length(head);
      if (announced && *announced > kMaxAttachmentBytes) {
        over_cap = true;
        return false;
      }
      if (announced)
        content.reserve(static_cast<std::size_t>(*announced));
    }
    if (piece.size() > kMaxAttachmentBytes - content.size()) {
      over_cap = true;
      return false;
    }
    content.append(piece);
    return true;
  };
  std::expected<HttpResponse, HttpError> response = api.http().send(request);
  if (over_cap)
    return std::unexpected(too_large());
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().text));
  if (!is_success(response->status))
    return std::unexpected(CommandError::server_error("HTTP " + status_text(response->status)));
  if (response->body_error)
    return std::unexpected(CommandError::network_error(response->body_error->text));
  return byte_array_json(content);
}

// The two commands decode by hand (the bytes leave the call's text as soon
// as they are read); their signatures name these same specs.
constexpr auto kAttachmentRepoId = arg<std::int64_t>("repoId");
constexpr auto kTaskId = arg<std::int64_t>("taskId");
constexpr auto kFilename = arg<std::string>("filename");
constexpr auto kMime = arg<std::string>("mime");
constexpr auto kData = arg<std::vector<std::uint8_t>>("data");
constexpr auto kAttId = arg<std::int64_t>("attId");

asio::awaitable<IpcReply> upload_task_attachment(CommandContext ctx, IpcArgs payload,
                                                 std::string_view command) {
  auto repo_id = decode_arg(payload, kAttachmentRepoId, command);
  if (!repo_id)
    co_return IpcReply::rejected_text(repo_id.error());
  auto task_id = decode_arg(payload, kTaskId, command);
  if (!task_id)
    co_return IpcReply::rejected_text(task_id.error());
  auto filename = decode_arg(payload, kFilename, command);
  if (!filename)
    co_return IpcReply::rejected_text(filename.error());
  auto mime = decode_arg(payload, kMime, command);
  if (!mime)
    co_return IpcReply::rejected_text(mime.error());
  auto data = decode_arg(payload, kData, command);
  if (!data)
    co_return IpcReply::rejected_text(data.error());
  payload = IpcArgs();  // the call's text is no longer needed; the bytes are
  if (data->size() > kMaxAttachmentBytes)
    co_return IpcReply::from_error(too_large());
  CommandResult<ApiClient> api = co_await ctx.client();
  if (!api)
    co_return IpcReply::from_error(std::move(api.error()));
  CommandResult<std::string> answer = co_await ctx.run_blocking(
      [&] { return send_upload(*api, *repo_id, *task_id, *filename, *mime, std::move(*data)); });
  if (!answer)
    co_return IpcReply::from_error(std::move(answer.error()));
  co_return IpcReply{true, std::move(*answer)};
}

asio::awaitable<IpcReply> get_attachment_content(CommandContext ctx, IpcArgs payload,
                                                 std::string_view command) {
  auto repo_id = decode_arg(payload, kAttachmentRepoId, command);
  if (!repo_id)
    co_return IpcReply::rejected_text(repo_id.error());
  auto att_id = decode_arg(payload, kAttId, command);
  if (!att_id)
    co_return IpcReply::rejected_text(att_id.error());
  CommandResult<ApiClient> api = co_await ctx.client();
  if (!api)
    co_return IpcReply::from_error(std::move(api.error()));
  CommandResult<std::string> answer =
      co_await ctx.run_blocking([&] { return fetch_content(*api, *repo_id, *att_id); });
  if (!answer)
    co_return IpcReply::from_error(std::move(answer.error()));
  co_return IpcReply{true, std::move(*answer)};
}

}  // namespace

std::string byte_array_json(std::string_view bytes) {
  std::string out;
  out.reserve(2 + bytes.size() * 4);
  out += '[';
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0)
      out += ',';
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits,
                                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    out.append(digits, end);
  }
  out += ']';
  return out;
}

void register_attachment_content_commands(CommandTable& table) {
  table.add_task(
      "upload_task_attachment", upload_task_attachment,
      signature_of<records::AttachmentInfo>(kAttachmentRepoId, kTaskId, kFilename, kMime, kData));
  table.add_task("get_attachment_content", get_attachment_content,
                 signature_of<std::vector<std::uint8_t>>(kAttachmentRepoId, kAttId));
}

void register_collaboration_commands(CommandTable& table) {
  for (auto rows : {board_command_rows, attachment_command_rows, commit_comment_command_rows,
                    build_list_command_rows, watch_command_rows, activity_command_rows,
                    distribution_command_rows}) {
    add_server_commands(table, rows());
  }
  register_attachment_content_commands(table);
}

}  // namespace quarvane::desktop
