// First contact with a server (trust on first use): one request for its
// identity over a connection whose certificate is not yet checked against a
// pin, the identity shown to the user, a confirmation, and the pin saved.
//
// What is pinned is the fingerprint of the certificate presented on that
// very connection, computed here; the server's own report of its fingerprint
// must agree with it (letter case aside) or nothing is pinned, since a
// server's word about itself proves nothing.
#ifndef QUARVANE_CLI_TRUST_FIRST_CONTACT_H_
#define QUARVANE_CLI_TRUST_FIRST_CONTACT_H_

#include <iosfwd>
#include <string_view>

#include "cli/cli_error.h"

namespace quarvane::cli {

struct ConsoleStreams {
  std::istream& in;
  std::ostream& out;  // the JSON result only
  std::ostream& err;  // the identity block, prompt and notes
};

// Asks `{server_url}/api/server-info`, shows the identity (unless `yes`),
// reads y/N from `in`, pins the presented fingerprint under the host key of the
// URL in trusted_servers.toml, and reports "Pinned {host} -> {fingerprint}"
// on err (or, with `json`, {"fingerprint","host","trusted":true} on out).
CliResult<void> trust_server_flow(std::string_view server_url, bool yes, bool json,
                                  ConsoleStreams streams);
// The same on the process's standard streams.
CliResult<void> trust_server_flow(std::string_view server_url, bool yes, bool json);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_TRUST_FIRST_CONTACT_H_
