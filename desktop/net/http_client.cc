#include "desktop/net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "common/large_buffer.h"
#include "desktop/net/command_error.h"
#include "desktop/net/curl_pool.h"

namespace quarvane::desktop {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The certificate check of one TLS connection. Owned by the connection's
// SSL_CTX (freed with it), so a pooled connection never points at a request
// that has finished; the failure slot is shared with the request that made
// the handshake, which reads it after the transfer.
struct ConnectionCheck {
  std::shared_ptr<const CertVerifier> verifier;
  std::string host;
  std::shared_ptr<std::optional<PinFailure>> failure;
};

void free_connection_check(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ConnectionCheck*>(ptr);
}

int connection_check_index() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_connection_check);
  return index;
}

int verify_certificate(X509_STORE_CTX* store, void* arg) {
  const auto* check = static_cast<const ConnectionCheck*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  int length = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
  if (length <= 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  std::optional<PinFailure> failure = check->verifier->verify_server_cert(
      std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)), check->host);
  OPENSSL_free(der);
  if (failure) {
    *check->failure = std::move(failure);
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// What the SSL_CTX callback needs of the request being sent.
struct RequestTls {
  std::shared_ptr<const CertVerifier> verifier;
  std::string host;
  std::shared_ptr<std::optional<PinFailure>> failure;
};

CURLcode install_certificate_check(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto* request = static_cast<const RequestTls*>(arg);
  std::string algorithms = signature_algorithm_list(request->verifier->supported_schemes());
  if (SSL_CTX_set1_sigalgs_list(ctx, algorithms.c_str()) != 1)
    return CURLE_SSL_CIPHER;
  auto* check = new ConnectionCheck{request->verifier, request->host, request->failure};
  if (SSL_CTX_set_ex_data(ctx, connection_check_index(), check) != 1) {
    delete check;
    return CURLE_OUT_OF_MEMORY;
  }
  // Every connection makes a full handshake the verifier sees: no session
  // tickets, no session cache, no renegotiation on an open connection.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_certificate, check);
  return CURLE_OK;
}

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Collects the reply while curl runs.
struct Transfer {
  HttpResponse response;
  bool head_done = false;
  const HttpRequest* request = nullptr;
  bool head_refused = false;
  bool reply_started = false;  // any header line arrived
};

// Room for a collected body of the announced length, so a large reply is
// written once into its place rather than copied at every doubling. A length
// past the cap is not believed up front.
void reserve_for_body(Transfer& transfer) {
  constexpr std::uint64_t kLargestReservation = 256u << 20;
  const HttpRequest& request = *transfer.request;
  const int status = transfer.response.status;
  if (request.body_sink && (request.sink_every_status || (status >= 200 && status <= 299)))
    return;
  const std::string* length = transfer.response.header("content-length");
  if (length == nullptr)
    return;
  std::uint64_t announced = 0;
  auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
  if (error == std::errc() && end == length->data() + length->size())
    common::reserve_large(transfer.response.body,
                          static_cast<std::size_t>(std::min(announced, kLargestReservation)));
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const int status = transfer->response.status;
  const HttpRequest& request = *transfer->request;
  if (request.body_sink && (request.sink_every_status || (status >= 200 && status <= 299))) {
    return request.body_sink(std::string_view(data, size * count), transfer->response)
               ? size * count
               : 0;
  }
  transfer->response.body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->reply_started = true;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a 100 Continue or a followed redirect).
    transfer->response.headers.clear();
    transfer->head_done = false;
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      transfer->response.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    }
  } else if (line.empty()) {
    // 1xx heads are followed by the real one.
    if (transfer->response.status >= 200) {
      transfer->head_done = true;
      const HttpRequest& request = *transfer->request;
      reserve_for_body(*transfer);
      if (request.head_sink && !request.head_sink(transfer->response)) {
        transfer->head_refused = true;
        return 0;
      }
    }
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    transfer->response.headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Characters a URL cannot carry as they are; the URL standard escapes them
// on parsing (a blank in a path becomes %20), so we do too.
std::string escape_forbidden(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
        c == '}' || c == '|' || c == '\\' || c == '^') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool may_be_repeated(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS";
}

// A pooled connection the server closed while it sat idle fails the next
// request before the server has read it ("Broken pipe", "Connection reset",
// an empty reply). Such a request goes out once more on a new connection:
// whatever its method when it failed while being sent (it never went out
// whole, so the server cannot have acted on it), and only for a method that
// may be repeated when it went out and nothing came back. A request that
// failed on a connection it opened itself is not repeated (and one whose
// method may not be repeated always opens its own: see send()).
bool resend_on_fresh_connection(CURL* h, CURLcode code, std::string_view method,
                                const Transfer& transfer) {
  if (transfer.reply_started)
    return false;
  long new_connections = -1;
  if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &new_connections) != CURLE_OK ||
      new_connections != 0) {
    return false;
  }
  if (code == CURLE_SEND_ERROR)
    return true;
  return (code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING) && may_be_repeated(method);
}

HttpError builder_error(std::string cause) {
  return HttpError{HttpError::Kind::kBuilder, "builder error", {std::move(cause)}, std::nullopt};
}

bool valid_header_part(std::string_view text, bool is_name) {
  if (is_name && text.empty())
    return false;
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == '\0')
      return false;
    if (is_name && (c <= 0x20 || c == ':' || c >= 0x7f))
      return false;
  }
  return true;
}

// The URL as it goes out, and its host.
struct CheckedUrl {
  std::string url;
  std::string host;
};

// Only absolute http(s) URLs with a host are sent; https ones alone when the
// client is https-only.
std::expected<CheckedUrl, HttpError> check_url(std::string_view raw, bool https_only) {
  std::string url = escape_forbidden(raw);
  std::string scheme = ascii_lower(url.substr(0, url.find(':')));
  if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
    return std::unexpected(
        builder_error(url.empty() ? "relative URL without a base" : "URL scheme is not allowed"));
  }
  if (https_only && scheme != "https")
    return std::unexpected(builder_error("URL scheme is not allowed: only https is accepted"));
  std::optional<std::string> host = host_of_url(url);
  if (!host)
    return std::unexpected(builder_error("empty host"));
  return CheckedUrl{std::move(url), std::move(*host)};
}

using CurlHeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

void append_header(CurlHeaderList& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next != nullptr) {
    list.release();
    list.reset(next);
  }
}

// The request's headers as curl takes them. curl adds headers of its own;
// the server sees only what we send.
std::expected<CurlHeaderList, HttpError> header_list_of(const HttpRequest& request) {
  CurlHeaderList list;
  bool has_content_type = false;
  bool has_accept = false;
  for (const HttpHeader& header : request.headers) {
    if (!valid_header_part(header.name, true) || !valid_header_part(header.value, false)) {
      // The value may be a token: name only the header.
      return std::unexpected(builder_error(
          "invalid HTTP header value for " +
          (valid_header_part(header.name, true) ? header.name : std::string("a header"))));
    }
    std::string lower = ascii_lower(header.name);
    has_content_type = has_content_type || lower == "content-type";
    has_accept = has_accept || lower == "accept";
    append_header(list,
                  header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!has_content_type)
    append_header(list, "Content-Type:");
  if (!has_accept)
    append_header(list, "Accept:");
  append_header(list, "Expect:");
  return list;
}

// What curl writes into while one request runs; it holds pointers to all of
// it, so it stays in place until the transfer has ended.
struct SendState {
  const HttpRequest& request;
  std::string url;
  CurlHeaderList headers;
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  RequestTls tls;
};

void set_transport_options(CURL* h, const HttpClientSettings& settings, CURLSH* pool,
                           SendState& send) {
  const HttpRequest& request = send.request;
  curl_easy_setopt(h, CURLOPT_URL, send.url.c_str());
  const char* protocols = settings.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, pool);
  // Each send is its own transfer, whose default cap on cached connections
  // is sized for that one; with many requests in flight nearly every
  // connection handed back would be closed and the next request would pay
  // a new handshake. Above the widest upload (32) plus the downloads (16).
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 64L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(settings.max_idle_reuse.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, send.error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &send.transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &send.transfer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, send.headers.get());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(
      h, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count() * 1000));
  std::chrono::seconds total = request.total_timeout.value_or(settings.total_timeout);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count() * 1000));
  if (request.path_as_is)
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  if (request.receive_buffer)
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, *request.receive_buffer);
  if (request.stall_timeout) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout->count()));
  }
  if (settings.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (!settings.use_system_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
}

void set_tls_options(CURL* h, const HttpClientSettings& settings, RequestTls& tls) {
  if (settings.verifier) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The pin identifies the certificate; its names are not consulted.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, install_certificate_check);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &tls);
  } else {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file) {
      curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
  }
}

void set_method_and_body(CURL* h, const HttpRequest& request) {
  if (request.method == "GET" && !request.body) {
    // A GET with a body (a relayed one may have one) stays a GET below.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }
  // libcurl sends a request again, unasked and on a new connection, when a
  // reused connection dies before any reply, even after the server has read
  // the request and acted on it; it has no switch against that. It never
  // does so on a connection the request opened itself. So a request whose
  // method may not be repeated (POST, PATCH, an extension method: a card, a
  // comment, a commit made twice) opens its own, which joins the pool once
  // the request is done. The others keep reusing connections: a chunk's PUT
  // stores the same bytes under the same id however often it arrives.
  if (!may_be_repeated(request.method))
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
}

// Runs the transfer, and once more on a new connection when a pooled one
// had died under it (resend_on_fresh_connection).
CURLcode perform_transfer(CURL* h, SendState& send) {
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK && resend_on_fresh_connection(h, code, send.request.method, send.transfer)) {
    send.transfer = Transfer{};
    send.transfer.request = &send.request;
    send.error_buffer[0] = '\0';
    send.tls.failure->reset();
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    code = curl_easy_perform(h);
  }
  return code;
}

// A transfer that ended in error: an HttpError, or the response with its
// body_error when the head had arrived whole.
std::expected<HttpResponse, HttpError> failed_transfer(CURLcode code, SendState& send) {
  std::vector<std::string> causes;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    causes.push_back("operation timed out");
  } else {
    causes.push_back(curl_easy_strerror(code));
  }
  if (send.error_buffer[0] != '\0')
    causes.emplace_back(send.error_buffer);
  std::optional<PinFailure> pin_failure = *send.tls.failure;
  if (pin_failure)
    causes.push_back(pin_failure->message());
  HttpError::Kind kind =
      code == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::kTimeout : HttpError::Kind::kRequest;

  // A redirect past the limit also stops after a complete head.
  if (send.transfer.head_done && code != CURLE_TOO_MANY_REDIRECTS) {
    // The status arrived; only the body broke off.
    HttpError error{HttpError::Kind::kBody, "error reading a body from connection",
                    std::move(causes), std::nullopt};
    send.transfer.response.body_error = std::move(error);
    return std::move(send.transfer.response);
  }
  return std::unexpected(HttpError{kind, "error sending request for url (" + send.url + ")",
                                   std::move(causes), std::move(pin_failure)});
}

}  // namespace

std::string HttpError::full_text() const {
  return join_error_chain(text, causes);
}

const std::string* HttpResponse::header(std::string_view name) const {
  std::string lower = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == lower)
      return &value;
  }
  return nullptr;
}

struct HttpClient::Rep {
  HttpClientSettings settings;
  CurlConnectionPool pool;
  // After the pool: its handles leave the share before the share goes.
  CurlHandleCache handles;
};

std::expected<HttpClient, std::string> HttpClient::build(HttpClientSettings settings) {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string_view ssl = info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "";
  if (!ssl.starts_with("OpenSSL")) {
    return std::unexpected("libcurl is not built with OpenSSL (" + std::string(ssl) +
                           "); the certificate check cannot be installed");
  }
  if (settings.verifier) {
    // Prove once that OpenSSL takes the verifier's scheme list, rather than
    // finding out at the first handshake.
    SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
    std::string algorithms = signature_algorithm_list(settings.verifier->supported_schemes());
    bool ok = probe != nullptr && SSL_CTX_set1_sigalgs_list(probe, algorithms.c_str()) == 1;
    SSL_CTX_free(probe);
    if (!ok)
      return std::unexpected("TLS library rejects the signature schemes " + algorithms);
    if (connection_check_index() < 0)
      return std::unexpected("TLS library refuses connection data");
  }
  auto rep = std::make_shared<Rep>();
  rep->settings = std::move(settings);
  if (rep->pool.get() == nullptr)
    return std::unexpected("cannot create the connection pool");
  return HttpClient(std::move(rep));
}

HttpClient HttpClient::library_default() {
  global_init();
  auto rep = std::make_shared<Rep>();
  rep->settings.use_system_proxy = true;
  rep->settings.max_redirects = 10;
  rep->settings.connect_timeout = std::chrono::seconds(0);
  return HttpClient(std::move(rep));
}

const HttpClientSettings& HttpClient::settings() const {
  return rep_->settings;
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  const HttpClientSettings& settings = rep_->settings;
  std::expected<CheckedUrl, HttpError> checked = check_url(request.url, settings.https_only);
  if (!checked)
    return std::unexpected(std::move(checked.error()));
  std::unique_ptr<CURL, CurlHandleReturn> curl(rep_->handles.take(),
                                               CurlHandleReturn{&rep_->handles});
  if (!curl)
    return std::unexpected(builder_error("cannot create a transfer"));
  std::expected<CurlHeaderList, HttpError> headers = header_list_of(request);
  if (!headers)
    return std::unexpected(std::move(headers.error()));

  SendState send{.request = request,
                 .url = std::move(checked->url),
                 .headers = std::move(*headers),
                 .tls = {settings.verifier, std::move(checked->host),
                         std::make_shared<std::optional<PinFailure>>()}};
  send.transfer.request = &request;
  CURL* h = curl.get();
  set_transport_options(h, settings, rep_->pool.get(), send);
  set_tls_options(h, settings, send.tls);
  set_method_and_body(h, request);
  CURLcode code = perform_transfer(h, send);
  if (code != CURLE_OK)
    return failed_transfer(code, send);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  send.transfer.response.status = static_cast<int>(status);
  return std::move(send.transfer.response);
}

}  // namespace quarvane::desktop
