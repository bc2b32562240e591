// HttpClient: the desktop client's HTTPS transport over libcurl and OpenSSL.
//
// A client is a small handle: copies share one connection pool, one set of
// settings and one certificate check, and any number of threads may send
// through copies of one client at once. send() blocks the calling thread
// until the whole reply has been read (run it on a worker, not the UI
// thread).
//
// TLS 1.2 and 1.3 only. With a CertVerifier, the verifier decides on the
// certificate at every full handshake and session resumption is switched
// off, so a connection is never admitted on the strength of an earlier one;
// without one, the chain is checked against the system's CA bundle.
#ifndef QUARVANE_DESKTOP_NET_HTTP_CLIENT_H_
#define QUARVANE_DESKTOP_NET_HTTP_CLIENT_H_

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/net/cert_verifier.h"
#include "desktop/net/pin_check.h"

namespace quarvane::desktop {

struct HttpHeader {
  std::string name;
  std::string value;
  // A sensitive value (the bearer token) never appears in any log or debug
  // text of the transport.
  bool sensitive = false;
};

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::optional<std::string> body;
  // Replaces the client's limit for the whole request, e.g. for uploads.
  // Zero: no limit for the whole request.
  std::optional<std::chrono::seconds> total_timeout;
  // Set: the transfer fails once it has moved less than one byte per second
  // for this long. With no whole-request limit, this is how a download of
  // any size ends on a dead link without timing out a slow, live one.
  std::optional<std::chrono::seconds> stall_timeout;
  // Set: the body of a 2xx reply goes here piece by piece, as it arrives,
  // instead of into HttpResponse::body (so a large download is never held
  // whole); `head` carries the status and headers. Returning false aborts
  // the transfer, which then ends as a body error. Other statuses still
  // collect their body for the error text, unless `sink_every_status`.
  std::function<bool(std::string_view piece, const HttpResponse& head)> body_sink;
  // The body of every status goes to `body_sink` (a relay passes a refusal
  // on as it came, at any size).
  bool sink_every_status = false;
  // Called once the final head has arrived, before any of its body; false
  // aborts the transfer as a body error.
  std::function<bool(const HttpResponse& head)> head_sink;
  // The path goes out as written: "/../" and "/./" are not folded away (the
  // caller has vetted the path it relays and means exactly that one).
  bool path_as_is = false;
  // Set: the largest piece the transport hands `body_sink` at once.
  std::optional<long> receive_buffer;
};

// A failure of the transport: the client's own description (`text`) and
// the underlying causes, deepest last.
struct HttpError {
  enum class Kind {
    kBuilder,  // the request could not be built (bad URL, header)
    kRequest,  // sending failed: connection, TLS, certificate check
    kTimeout,  // a time limit passed
    kBody,     // the head arrived but the body broke off
  };
  Kind kind = Kind::kRequest;
  std::string text;
  std::vector<std::string> causes;
  // Set when the certificate check refused the server; its message is also
  // among the causes.
  std::optional<PinFailure> pin_failure;

  // text, then ": " and each cause in turn.
  std::string full_text() const;
};

struct HttpResponse {
  int status = 0;
  // Header names in lowercase, in arrival order (of the last response when
  // redirects were followed).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the body failed to arrive whole; `body` then holds what came.
  std::optional<HttpError> body_error;

  // The first header of that name (compared without regard to case).
  const std::string* header(std::string_view name) const;
};

struct HttpClientSettings {
  // Null: chain validation against the system CA bundle.
  std::shared_ptr<const CertVerifier> verifier;
  // False: proxy variables of the environment are ignored, connect directly.
  bool use_system_proxy = false;
  // 0: redirects reach the caller as 3xx responses.
  int max_redirects = 0;
  std::chrono::seconds connect_timeout{10};
  // Zero: no limit for the whole request.
  std::chrono::seconds total_timeout{0};
  // True: every URL, and every redirect's target, must be https; a plain
  // http one fails as a builder or request error and nothing is sent to it.
  bool https_only = false;
  // Set (and no verifier): the chain is checked against the certificates of
  // this PEM file instead of the system's bundle, host names still checked.
  std::optional<std::filesystem::path> ca_file;
  // Servers close kept-alive connections after a few idle seconds (ours
  // after 5); one idle longer than this is closed here instead of reused.
  std::chrono::seconds max_idle_reuse{4};
};

class HttpClient {
 public:
  // Fails (with the reason) when the transport cannot honour the settings,
  // e.g. libcurl without OpenSSL cannot install a certificate check.
  static std::expected<HttpClient, std::string> build(HttpClientSettings settings);
  // Chain validation against the CA bundle, system proxies, no time limits:
  // the stand-in when a public client cannot be built. Never unverified.
  static HttpClient library_default();

  // Sends the request, on a pooled connection when one is open, except for
  // a method that may not be repeated (anything but GET, HEAD, PUT, DELETE
  // and OPTIONS): that one opens its own, so it reaches the server at most
  // once. A request that failed while it was still being sent, on a pooled
  // connection the server had closed, goes out once more on a new one.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  const HttpClientSettings& settings() const;

 private:
  struct Rep;
  explicit HttpClient(std::shared_ptr<Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<Rep> rep_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_HTTP_CLIENT_H_
