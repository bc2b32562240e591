// The server's answer to "who are you", read before a server is trusted: the
// reply of GET /api/server-info, bare like the sign-in reply (no envelope).
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_IDENTITY_RECORDS_H_
#define QUARVANE_RECORDS_IDENTITY_RECORDS_H_

#include <optional>
#include <string>

#include "json/record.h"

namespace quarvane::records {

// `tls_fingerprint` is the SHA-256 fingerprint of its certificate as the
// server reports it; none when the server does not say.
struct ServerInfo {
  std::string version;
  std::string tls_mode;
  std::optional<std::string> tls_fingerprint;

  bool operator==(const ServerInfo&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(ServerInfo, QUARVANE_JSON_FIELD(version), QUARVANE_JSON_FIELD(tls_mode),
                     QUARVANE_JSON_FIELD(tls_fingerprint));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_IDENTITY_RECORDS_H_
