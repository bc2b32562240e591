// Reading a large request body straight from its TLS connection. httplib
// hands a body over in 4 KiB pieces and waits on the socket before each
// record it decrypts, which made three system calls per 16 KiB of upload;
// here OpenSSL reads ahead as much as the socket holds and the records are
// decrypted straight into the caller's buffer.
#ifndef QUARVANE_TESTS_SERVER_CORE_TLS_BODY_H_
#define QUARVANE_TESTS_SERVER_CORE_TLS_BODY_H_

#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdint>

#include "core/scratch.h"

namespace quarvane::test_server {

// How much OpenSSL may read ahead from a connection at once.
inline constexpr int kTlsReadBuffer = 256 << 10;

enum class BodyRead {
  kWhole,     // `out` holds the whole body
  kCut,       // the connection failed or stalled; it has been shut down
  kNotTried,  // no TLS connection, no plain Content-Length, or a body over
              // `limit`: httplib's own reader must take it
};

// Reads the body of `req` (the headers only were read) into `out`, which it
// resets. Waits at most `timeout_seconds` for each piece.
BodyRead read_tls_body(const httplib::Request& req, std::uint64_t limit, int timeout_seconds,
                       ScratchBuffer& out);

// Reads what is left of a request whose request line httplib refused (an
// extension method such as FROB, or a malformed line): httplib answers such
// a request before it reads the header lines after its first line, and would
// take each of them for a request of its own. Reads the rest of the head,
// and a body of plain Content-Length up to `limit`, from `ssl`'s connection.
// False when that cannot be done (no end of the head within 64 KiB, a
// chunked body, a stall): the connection must then end after the reply.
bool discard_rest_of_request(SSL* ssl, std::uint64_t limit, int timeout_seconds);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_TLS_BODY_H_
