/*
 * Turns a failed pin check into what the user reads and the error the command ends with. A host
 * without a pin yields only an error, while a changed certificate first puts a warning block and
 * the way to accept the new identity on the stream.
 */
#include "cli/trust/refused_certificate.h"

#include "cli/output/output.h"

namespace quarvane::cli {

std::string identity_changed_text(const PinFailure& failure) {
  return "\nWARNING: server identity changed.\n"
         "  Previously trusted: " +
         terminal_text(failure.expected) +
         "\n"
         "  Now presenting:     " +
         failure.got +
         "\n\n"
         "This is either a legitimate cert rotation OR a MITM.\n";
}

CliError refused_certificate(const PinFailure& failure, std::string_view server_url,
                             std::ostream& err) {
  const std::string url = terminal_text(server_url);
  if (failure.kind == PinFailure::Kind::kNoPin) {
    return CliError::http("the server " + failure.host +
                          " is not trusted yet; run `quarvane trust " + std::string(server_url) +
                          "` (or `quarvane login`) first (" + failure.text() + ")");
  }
  // Flushed so that the warning is out before the caller handles the returned error.
  err << identity_changed_text(failure) << "Run `quarvane mistrust " << url
      << "` then `quarvane trust " << url << "` if you\n"
      << "intend to accept the new identity. Aborting for safety.\n"
      << std::flush;
  return CliError::http("the identity of " + failure.host + " changed; nothing was sent (" +
                        failure.text() + ")");
}

}  // namespace quarvane::cli
