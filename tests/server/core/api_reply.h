// Reply: what a route answers, before the pipeline applies faults and
// pacing, and the helpers every route answers with: the bare JSON form,
// the {"success", "data"} envelope, and failures as {"error", "code"}.
#ifndef QUARVANE_TESTS_SERVER_CORE_API_REPLY_H_
#define QUARVANE_TESTS_SERVER_CORE_API_REPLY_H_

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

namespace quarvane::test_server {

struct Reply {
  // A body sent as the connection takes it instead of `body`, so a large
  // file's content is never assembled: `write` hands the sink the bytes from
  // `offset` on, `length` of them, and answers false to end the connection.
  struct Stream {
    std::uint64_t size = 0;
    std::function<bool(std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink)> write;
  };

  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::optional<Stream> stream;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Invalid UTF-8 is replaced, so no client input can make the JSON writer throw.
std::string dump(const nlohmann::json& value);

void reply_json(Reply& reply, const nlohmann::json& value, int status = 200);
// {"success": true, "data": value}
void reply_data(Reply& reply, const nlohmann::json& value);
void reply_failure(Reply& reply, const ApiFailure& failure);

// The value in the envelope, or the failure.
template <class T>
void answer(Reply& reply, const ApiResult<T>& result) {
  if (result)
    reply_data(reply, *result);
  else
    reply_failure(reply, result.error());
}

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_API_REPLY_H_
