// The desktop client's pin check over the PinStore shared with the command
// line (user_config/pin_store.h): the certificate check of the shared HTTP
// client asks it at every new TLS connection, so a pin added or removed by
// the trust commands applies to the next handshake without rebuilding the
// client.
#ifndef QUARVANE_DESKTOP_NET_PIN_CHECK_H_
#define QUARVANE_DESKTOP_NET_PIN_CHECK_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "user_config/fingerprint.h"
#include "user_config/host_key.h"
#include "user_config/pin_store.h"

namespace quarvane::desktop {

using user_config::PinMap;
using user_config::PinStore;

// Why a certificate was refused. The texts are an interface: the web
// interface searches sign-in errors for them.
struct PinFailure {
  enum class Kind { kNoPin, kFingerprintMismatch, kPoisoned };
  Kind kind;
  std::string host;
  std::string expected;  // the stored pin (mismatch only)
  std::string got;       // the presented certificate's fingerprint (mismatch only)

  // "quarvane-pinning: NO_PIN host={}",
  // "quarvane-pinning: FINGERPRINT_MISMATCH host={} expected={} got={}",
  // or "pin store poisoned".
  std::string message() const;
};

using user_config::certificate_fingerprint;
using user_config::fingerprints_equal;

// The pin check: accepts the end-entity certificate `der` for `host` (in key
// form) exactly when its fingerprint equals the host's pin.
std::optional<PinFailure> verify_server_pin(const PinStore& store, std::string_view host,
                                            std::span<const std::uint8_t> der);

using user_config::canonical_host;
using user_config::host_of_url;

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_PIN_CHECK_H_
