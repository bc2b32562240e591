#include "tls_body.h"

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

}  // namespace quarvane::test_server
