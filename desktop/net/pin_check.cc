/*
 * Decides on a certificate by comparing its fingerprint with the host's stored pin, and words the
 * refusal. An empty optional means accepted, so a result that tests true is a failure.
 */
#include "desktop/net/pin_check.h"

namespace quarvane::desktop {

std::string PinFailure::message() const {
  switch (kind) {
    case Kind::kNoPin:
      return "quarvane-pinning: NO_PIN host=" + host;
    case Kind::kFingerprintMismatch:
      return "quarvane-pinning: FINGERPRINT_MISMATCH host=" + host + " expected=" + expected +
             " got=" + got;
    case Kind::kPoisoned:
      return "pin store poisoned";
  }
  return "pin store poisoned";
}

std::optional<PinFailure> verify_server_pin(const PinStore& store, std::string_view host,
                                            std::span<const std::uint8_t> der) {
  // Poison is tested before the lookup, so a poisoned store refuses even a host whose pin would
  // match.
  if (store.poisoned())
    return PinFailure{PinFailure::Kind::kPoisoned, std::string(host), {}, {}};
  std::optional<std::string> pin = store.pin_of(host);
  if (!pin)
    return PinFailure{PinFailure::Kind::kNoPin, std::string(host), {}, {}};
  std::string got = certificate_fingerprint(der);
  if (fingerprints_equal(got, *pin))
    return std::nullopt;
  // Both strings are moved only now, after the comparison has read them.
  return PinFailure{PinFailure::Kind::kFingerprintMismatch, std::string(host), std::move(*pin),
                    std::move(got)};
}

}  // namespace quarvane::desktop
