// HttpClient: the HTTPS transport under ApiClient, libcurl over OpenSSL with
// the client's fixed TLS settings: TLS 1.3 and 1.2, the cipher suites and
// key-exchange groups below, and a CertificateVerifier as the only authority
// on the server's certificate (run on every new connection; TLS session
// resumption is off so no connection skips it). Redirects are not followed;
// proxies come from the environment as libcurl reads it (NO_PROXY included).
//
// One client holds one connection cache; requests are serialised by an
// internal lock, so a shared client may be used from several threads.
#ifndef QUARVANE_CLI_API_HTTP_CLIENT_H_
#define QUARVANE_CLI_API_HTTP_CLIENT_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/api/certificate_verifier.h"

namespace quarvane::cli {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Complete header lines ("Name: value").
  std::vector<std::string> headers;
  std::optional<std::string> body;
  // A body sent in place of `body` without a copy: the caller keeps the
  // bytes alive until send returns.
  std::optional<std::span<const std::uint8_t>> borrowed_body;
  // A download is bound by a stall limit on the body instead of the
  // whole-request time-out, so a large file on a slow link still arrives.
  bool download = false;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // empty when the body went to a sink
  // The first X-Content-Encoding header, if any, as sent.
  std::optional<std::string> content_encoding;
};

// A failure to send, to receive or to decode, with its causes, outermost
// first. A refused certificate carries its PinFailure as a value.
struct HttpFailure {
  enum class Kind { kRequest, kBody, kDecode };
  Kind kind = Kind::kRequest;
  std::string text;
  std::vector<std::string> causes;
  std::optional<PinFailure> pin_failure;

  static HttpFailure decode(std::string cause) {
    return {Kind::kDecode, "error decoding response body", {std::move(cause)}, std::nullopt};
  }
};

// Receives the body of a reply piece by piece. An error stops the transfer;
// the sink keeps its own account of what failed.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

// Chooses where a body goes once the reply head is known: a sink, or nullptr
// to keep the body in HttpResponse::body.
using SinkChooser =
    std::function<BodySink*(std::uint16_t status, const std::optional<std::string>& encoding)>;

struct HttpClientOptions {
  std::shared_ptr<const CertificateVerifier> verifier;
  long connect_timeout_ms = 10'000;
  long request_timeout_ms = 120'000;
  // Downloads fail when fewer than 1 byte per second arrives for this long.
  long stall_timeout_s = 60;
  // Servers close kept-alive connections after a few idle seconds (ours
  // after 5); one idle longer than this is closed here instead of reused.
  long max_idle_reuse_s = 4;
};

class HttpClient {
 public:
  static std::shared_ptr<HttpClient> create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole reply. Any status is a response.
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request,
                                                const SinkChooser& choose_sink = {});

  // The fingerprint of the leaf certificate presented on the most recent new
  // connection, as computed here; nothing before the first TLS handshake.
  std::optional<std::string> presented_fingerprint() const;

 private:
  struct Rep;
  explicit HttpClient(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_HTTP_CLIENT_H_
