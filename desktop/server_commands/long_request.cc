/*
 * Sends one request directly through the client's HTTP object, because the time limit is set on
 * the request itself, and returns the raw 2xx body. The long_request template in the header
 * decodes that text and turns to long_reply_unreadable when it is not the envelope.
 */
#include "desktop/server_commands/long_request.h"

#include "desktop/api/api_error_map.h"

namespace quarvane::desktop {

CommandResult<std::string> send_long_request(const ApiClient& api, std::string_view method,
                                             std::string_view path,
                                             const std::optional<json::JsonValue>& body,
                                             std::chrono::seconds limit) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = api.base_url() + std::string(path);
  if (api.token())
    request.headers.push_back({"Authorization", "Bearer " + *api.token(), true});
  if (body) {
    request.body = json::to_json(*body);
    request.headers.push_back({"Content-Type", "application/json", false});
  }
  request.total_timeout = limit;
  std::expected<HttpResponse, HttpError> response = api.http().send(request);
  if (!response) {
    std::string text = response.error().full_text();
    // Only a timeout gets this addition; other transport errors keep their own text.
    if (response.error().kind == HttpError::Kind::kTimeout)
      text += " (the server may still complete the request)";
    return std::unexpected(CommandError::network_error(std::move(text)));
  }
  // The status is judged before the body error, so a failed status whose body could not be read is
  // still mapped by its number, with an empty text.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(map_api_error(
        response->status, response->body_error ? std::string() : utf8_lossy(response->body)));
  }
  if (response->body_error)
    return std::unexpected(CommandError::network_error(response->body_error->full_text()));
  return std::move(response->body);
}

CommandError long_reply_unreadable(const json::JsonError& error) {
  return CommandError::network_error(
      "error decoding response body: the server answered with success, so the request may have "
      "taken effect, but its answer could not be read - check before repeating it: " +
      error.text());
}

}  // namespace quarvane::desktop
