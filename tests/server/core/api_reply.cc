/*
 * Fills a Reply from JSON: reply_data wraps the value and reply_failure builds the error body,
 * then both go through reply_json, which sets status, type and text together.
 */
#include "core/api_reply.h"

namespace quarvane::test_server {

using nlohmann::json;

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void reply_json(Reply& reply, const json& value, int status) {
  reply.status = status;
  reply.content_type = "application/json";
  reply.body = dump(value);
}

void reply_data(Reply& reply, const json& value) {
  reply_json(reply, {{"success", true}, {"data", value}});
}

void reply_failure(Reply& reply, const ApiFailure& failure) {
  reply_json(reply, failure.body(), failure.status);
}

}  // namespace quarvane::test_server
