#include "core/tls_body.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <string>

namespace quarvane::test_server {

namespace {

// The announced length, when it is a plain decimal and the body is not sent
// in chunked form.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length"))
    return std::nullopt;
  std::string text = req.get_header_value("Content-Length");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Waits until the socket holds as much of the body as can be read in one
// go, or the rest of it, so a worker wakes once per read-ahead instead of
// once per segment. Only with nothing buffered in OpenSSL: then every byte
// still to come crosses the socket, and at least `left` of them will. The
// mark is back at one byte before anything reads, so no read can wait for
// bytes that will not come.
bool wait_for(int fd, std::uint64_t left, int timeout_seconds) {
  int mark = static_cast<int>(std::min<std::uint64_t>(left, kTlsReadBuffer));
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
  pollfd ready{fd, POLLIN, 0};
  const bool readable = poll(&ready, 1, timeout_seconds * 1000) > 0;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  return readable;
}

}  // namespace

BodyRead read_tls_body(const httplib::Request& req, std::uint64_t limit, int timeout_seconds,
                       ScratchBuffer& out) {
  auto length = content_length(req);
  // httplib gives the handler the connection's own SSL object; only this
  // worker thread uses it while the handler runs.
  SSL* ssl = const_cast<SSL*>(req.ssl);
  if (ssl == nullptr || !length || *length > limit)
    return BodyRead::kNotTried;
  const int fd = SSL_get_fd(ssl);
  out.resize_for_overwrite(static_cast<std::size_t>(*length));
  // Read-ahead only while the body is read: httplib waits on the socket
  // whenever no decrypted byte is pending, and bytes held back undecrypted
  // would keep it waiting. Both clients send the next request only after
  // this reply, so nothing past the body is on the wire to be read ahead
  // (a client that sent one early would see the connection close after this
  // reply, when httplib's wait for it runs out, never a misread request).
  SSL_set_read_ahead(ssl, 1);
  std::uint64_t got = 0;
  bool wait = SSL_has_pending(ssl) == 0;
  while (got < *length) {
    if (wait && !wait_for(fd, *length - got, timeout_seconds))
      break;
    std::size_t n = 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(*length - got, INT_MAX));
    if (SSL_read_ex(ssl, out.data() + got, want, &n) == 1) {
      got += n;
      wait = SSL_has_pending(ssl) == 0;
      continue;
    }
    const int error = SSL_get_error(ssl, 0);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
      break;
    wait = true;
  }
  SSL_set_read_ahead(ssl, 0);
  if (got == *length)
    return BodyRead::kWhole;
  // Half a body leaves the connection out of step: end it rather than read
  // the rest as a request.
  shutdown(fd, SHUT_RDWR);
  return BodyRead::kCut;
}

namespace {

constexpr std::size_t kMaxDiscardedHead = 64 << 10;

// Reads up to `size` bytes, waiting at most `timeout_seconds` for each
// piece; 0 when the connection ended or stalled.
std::size_t read_some(SSL* ssl, char* out, std::size_t size, int timeout_seconds) {
  const int fd = SSL_get_fd(ssl);
  for (;;) {
    if (SSL_has_pending(ssl) == 0) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, timeout_seconds * 1000) <= 0)
        return 0;
    }
    std::size_t n = 0;
    if (SSL_read_ex(ssl, out, size, &n) == 1)
      return n;
    const int error = SSL_get_error(ssl, 0);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
      return 0;
  }
}

std::string lowercase_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool discard_rest_of_request(SSL* ssl, std::uint64_t limit, int timeout_seconds) {
  if (ssl == nullptr)
    return false;
  // Byte by byte, so nothing of a next request is taken with the head.
  std::string line;
  std::size_t read = 0;
  std::optional<std::uint64_t> length;
  for (;;) {
    char c = 0;
    if (read_some(ssl, &c, 1, timeout_seconds) != 1 || ++read > kMaxDiscardedHead)
      return false;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      break;
    const std::size_t colon = line.find(':');
    const std::string name = lowercase_ascii(line.substr(0, colon));
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "transfer-encoding")
      return false;
    if (name == "content-length") {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
          (length && *length != n))
        return false;
      length = n;
    }
    line.clear();
  }
  if (length.value_or(0) > limit)
    return false;
  char sink[16 << 10];
  for (std::uint64_t left = length.value_or(0); left > 0;) {
    const std::size_t n =
        read_some(ssl, sink, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof sink)),
                  timeout_seconds);
    if (n == 0)
      return false;
    left -= n;
  }
  return true;
}

}  // namespace quarvane::test_server
