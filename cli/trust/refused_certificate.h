// What the user is told when the certificate check refuses a server: the
// pin check's own verdict, in the system's words rather than the TLS
// library's. Login answers a refusal in its own way (first-contact trust of
// a new server); every other command ends with refused_certificate.
#ifndef QUARVANE_CLI_TRUST_REFUSED_CERTIFICATE_H_
#define QUARVANE_CLI_TRUST_REFUSED_CERTIFICATE_H_

#include <ostream>
#include <string>
#include <string_view>

#include "cli/api/certificate_verifier.h"
#include "cli/cli_error.h"

namespace quarvane::cli {

// The lines that say a pinned server presents another certificate: an empty
// line, "WARNING: server identity changed.", both fingerprints, an empty line
// and "This is either a legitimate cert rotation OR a MITM.", each ended by a
// line feed. REQUIRES: failure.kind is kFingerprintMismatch.
std::string identity_changed_text(const PinFailure& failure);

// For every command but login. A changed certificate: writes
// identity_changed_text to `err`, then how to trust `server_url` again. A
// server never pinned: says to trust it first. Either way the error names
// the server and keeps the pin check's text, which scripts look for.
CliError refused_certificate(const PinFailure& failure, std::string_view server_url,
                             std::ostream& err);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_TRUST_REFUSED_CERTIFICATE_H_
