// "/api/__echo" and every path below it, for tests of what a relay in front
// of the server sends and passes back: any standard method is answered with
// the request as the server saw it, as JSON {"method", "target", "headers"
// (name and value pairs, in the order received), "body"}. Query parameters
// shape the reply: `reply_header=Name:Value` (repeatable, hop-by-hop names
// too) adds a header, `status=N` sets the status, and `bytes=N` replaces the
// JSON with a generated body of N bytes (sent as the connection takes it).
#include <array>
#include <charconv>
#include <string>

#include "core/api_routes.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

constexpr const char* kEchoRoute = R"(/api/__echo(/.*)?)";

std::uint64_t number_param(const Request& req, const char* name, std::uint64_t fallback) {
  if (!req.has_param(name))
    return fallback;
  std::string text = req.get_param_value(name);
  std::uint64_t value = fallback;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Byte i of a generated body is i mod 251, so a reader can check any slice.
Reply::Stream generated_body(std::uint64_t size) {
  return {size, [](std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
            static const std::array<char, 251 * 256> pattern = [] {
              std::array<char, 251 * 256> bytes{};
              for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(i % 251);
              return bytes;
            }();
            while (length > 0) {
              std::size_t at = offset % 251;
              std::size_t n =
                  static_cast<std::size_t>(std::min<std::uint64_t>(length, pattern.size() - at));
              if (!sink.write(pattern.data() + at, n))
                return false;
              offset += n;
              length -= n;
            }
            return true;
          }};
}

void echo(const Request& req, Reply& reply) {
  reply.status = static_cast<int>(number_param(req, "status", 200));
  auto range = req.params.equal_range("reply_header");
  for (auto it = range.first; it != range.second; ++it) {
    std::size_t colon = it->second.find(':');
    if (colon != std::string::npos)
      reply.headers.emplace_back(it->second.substr(0, colon), it->second.substr(colon + 1));
  }
  if (req.has_param("bytes")) {
    reply.content_type = "application/octet-stream";
    reply.stream = generated_body(number_param(req, "bytes", 0));
    return;
  }
  json headers = json::array();
  for (const auto& [name, value] : req.headers)
    headers.push_back({name, value});
  reply_json(
      reply,
      {{"method", req.method}, {"target", req.target}, {"headers", headers}, {"body", req.body}},
      reply.status);
}

}  // namespace

void install_echo_routes(const ApiRoutes& api) {
  auto& s = api.http();
  auto handler = api.open(echo);
  s.Get(kEchoRoute, handler);
  s.Post(kEchoRoute, handler);
  s.Put(kEchoRoute, handler);
  s.Patch(kEchoRoute, handler);
  s.Delete(kEchoRoute, handler);
  s.Options(kEchoRoute, handler);
}

}  // namespace quarvane::test_server
