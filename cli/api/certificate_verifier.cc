/*
 * Words a pin refusal as one line, adding both fingerprints only for a mismatch.
 */
#include "cli/api/certificate_verifier.h"

namespace quarvane::cli {

std::string PinFailure::text() const {
  if (kind == Kind::kNoPin)
    return "quarvane-pinning: NO_PIN host=" + host;
  return "quarvane-pinning: FINGERPRINT_MISMATCH host=" + host + " expected=" + expected +
         " got=" + got;
}

}  // namespace quarvane::cli
