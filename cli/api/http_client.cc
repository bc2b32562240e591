#include "cli/api/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

#include "user_config/fingerprint.h"
#include "user_config/host_key.h"

namespace quarvane::cli {

namespace {

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Ciphers =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";
// libcurl hands a body to TLS one upload buffer at a time, with a turn of its
// transfer loop (and a poll) for each: at its default of 64 KiB a 1 MiB chunk
// takes sixteen turns. Bodies larger than that go out in pieces of its most.
constexpr std::size_t kDefaultUploadBuffer = std::size_t{64} << 10;
constexpr long kLargeUploadBuffer = 2L << 20;

// What the certificate check of the current request needs and finds. Lives
// in the client; the TLS library reaches it through the callback argument.
struct TlsState {
  std::shared_ptr<const CertificateVerifier> verifier;
  std::string host;                      // of the request being sent
  std::optional<PinFailure> failure;     // reset for every request
  std::optional<std::string> presented;  // kept across requests
};

int verify_certificate(X509_STORE_CTX* store_ctx, void* arg) {
  auto* tls = static_cast<TlsState*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  unsigned char* der = nullptr;
  const int length = leaf == nullptr ? -1 : i2d_X509(leaf, &der);
  if (length <= 0) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  const std::span<const std::uint8_t> bytes(der, static_cast<std::size_t>(length));
  tls->presented = user_config::certificate_fingerprint(bytes);
  tls->failure = tls->verifier->verify_server_pin(tls->host, bytes);
  OPENSSL_free(der);
  if (tls->failure) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store_ctx, X509_V_OK);
  return 1;
}

// Runs for every new connection, after libcurl's own TLS set-up: our check
// replaces chain validation entirely, and no session is kept for resumption.
CURLcode configure_tls(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* tls = static_cast<TlsState*>(arg);
  if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1)
    return CURLE_SSL_CIPHER;
  if (SSL_CTX_set1_sigalgs_list(ctx, tls->verifier->supported_schemes()) != 1) {
    return CURLE_SSL_CIPHER;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_certificate, arg);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  return CURLE_OK;
}

struct Transfer {
  CURL* easy = nullptr;
  HttpResponse* response = nullptr;
  const SinkChooser* choose_sink = nullptr;
  BodySink* sink = nullptr;
  bool decided = false;
  bool reply_started = false;  // any header line arrived

  void decide() {
    if (decided)
      return;
    decided = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response->status = static_cast<std::uint16_t>(status);
    if (choose_sink != nullptr && *choose_sink) {
      sink = (*choose_sink)(response->status, response->content_encoding);
    }
  }
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

size_t on_header(char* data, size_t size, size_t count, void* arg) {
  auto* transfer = static_cast<Transfer*>(arg);
  transfer->reply_started = true;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new reply head (after a 1xx): forget the previous one's headers.
    transfer->response->content_encoding.reset();
    return size * count;
  }
  constexpr std::string_view kName = "x-content-encoding:";
  if (line.size() >= kName.size() && !transfer->response->content_encoding &&
      strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
    transfer->response->content_encoding = std::string(trim(line.substr(kName.size())));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto* transfer = static_cast<Transfer*>(arg);
  transfer->decide();
  const std::size_t length = size * count;
  if (transfer->sink != nullptr) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    return transfer->sink->write({bytes, length}) ? length : 0;
  }
  transfer->response->body.append(data, length);
  return length;
}

bool may_be_repeated(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS";
}

// A cached connection the server closed while it sat idle fails the next
// request before the server has read it ("Broken pipe", "Connection reset",
// an empty reply). Such a request goes out once more on a new connection:
// whatever its method when it failed while being sent (it never went out
// whole, so the server cannot have acted on it), and only for a method that
// may be repeated when it went out and nothing came back. A request that
// failed on a connection it opened itself is not repeated.
bool resend_on_fresh_connection(CURL* easy, CURLcode code, std::string_view method,
                                const Transfer& transfer) {
  if (transfer.reply_started || transfer.decided)
    return false;
  long new_connections = -1;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &new_connections) != CURLE_OK ||
      new_connections != 0) {
    return false;
  }
  if (code == CURLE_SEND_ERROR)
    return true;
  return (code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING) && may_be_repeated(method);
}

// The options every request sets the same way: no redirects, the time
// limits, and the fixed TLS settings with our certificate check.
void set_connection_options(CURL* easy, const HttpClientOptions& options, bool download,
                            TlsState& tls) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, options.max_idle_reuse_s);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  if (download) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  } else {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, options.request_timeout_ms);
  }
  curl_easy_setopt(
      easy, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
  curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  // Peer verification stays on so the handshake aborts when our check says
  // no; with no CA file or path, no authority can vouch for a server instead.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, configure_tls);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &tls);
}

void set_method_and_body(CURL* easy, const std::string& method,
                         const std::optional<std::string_view>& body) {
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || body) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    if (body->size() > kDefaultUploadBuffer)
      curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kLargeUploadBuffer);
  } else if (method == "POST" || method == "PUT") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }
}

// A failed transfer as a value: libcurl's text and detail, and the pin
// failure when our check refused the certificate.
HttpFailure transfer_failure(CURLcode code, const Transfer& transfer, const char* error_text,
                             const std::optional<PinFailure>& pin_failure) {
  HttpFailure failure;
  failure.kind = transfer.decided ? HttpFailure::Kind::kBody : HttpFailure::Kind::kRequest;
  failure.text = curl_easy_strerror(code);
  if (error_text[0] != '\0' && failure.text != error_text)
    failure.causes.emplace_back(error_text);
  if (pin_failure) {
    failure.causes.push_back(pin_failure->text());
    failure.pin_failure = pin_failure;
  }
  return failure;
}

}  // namespace

struct HttpClient::Rep {
  HttpClientOptions options;
  CURL* easy = nullptr;
  TlsState tls;
  mutable std::mutex mutex;
};

HttpClient::HttpClient(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}

HttpClient::~HttpClient() {
  if (rep_->easy != nullptr)
    curl_easy_cleanup(rep_->easy);
}

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  auto rep = std::make_unique<Rep>();
  rep->tls.verifier = options.verifier;
  rep->options = std::move(options);
  // A client without an easy handle fails every request: it never falls back
  // to an unchecked connection.
  rep->easy = curl_easy_init();
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(rep)));
}

std::optional<std::string> HttpClient::presented_fingerprint() const {
  std::lock_guard lock(rep_->mutex);
  return rep_->tls.presented;
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request,
                                                          const SinkChooser& choose_sink) {
  std::lock_guard lock(rep_->mutex);
  CURL* easy = rep_->easy;
  if (easy == nullptr || !rep_->options.verifier) {
    return std::unexpected(HttpFailure{
        HttpFailure::Kind::kRequest, "the HTTP client could not be built", {}, std::nullopt});
  }
  // Reset keeps the open connections (all of them checked when opened).
  curl_easy_reset(easy);
  rep_->tls.failure.reset();
  rep_->tls.host = user_config::host_of_url(request.url).value_or("");

  HttpResponse response;
  Transfer transfer{easy, &response, &choose_sink};
  char error_text[CURL_ERROR_SIZE] = {};
  std::optional<std::string_view> body;
  if (request.borrowed_body) {
    body.emplace(reinterpret_cast<const char*>(request.borrowed_body->data()),
                 request.borrowed_body->size());
  } else if (request.body) {
    body.emplace(*request.body);
  }
  curl_slist* headers = nullptr;
  for (const auto& line : request.headers)
    headers = curl_slist_append(headers, line.c_str());
  // libcurl adds neither of these of its own accord for our requests.
  headers = curl_slist_append(headers, "Expect:");
  if (!body)
    headers = curl_slist_append(headers, "Content-Type:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  set_connection_options(easy, rep_->options, request.download, rep_->tls);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  set_method_and_body(easy, request.method, body);

  CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK && resend_on_fresh_connection(easy, code, request.method, transfer)) {
    response = HttpResponse{};
    transfer = Transfer{easy, &response, &choose_sink};
    error_text[0] = '\0';
    rep_->tls.failure.reset();
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    code = curl_easy_perform(easy);
  }
  curl_slist_free_all(headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK)
    return std::unexpected(transfer_failure(code, transfer, error_text, rep_->tls.failure));
  transfer.decide();
  return response;
}

}  // namespace quarvane::cli
