// PinStore: the one in-memory map from server host to the pinned SHA-256
// fingerprint of its certificate, shared by the certificate check of the
// shared HTTP client and by the trust commands. The pin check reads it at
// every new TLS connection, so a pin added or removed applies to the next
// handshake without rebuilding the client.
//
// Thread-safe: any number of readers or one writer. Hand it around as
// std::shared_ptr<PinStore>.
#ifndef QUARVANE_DESKTOP_NET_PIN_STORE_H_
#define QUARVANE_DESKTOP_NET_PIN_STORE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

namespace quarvane::desktop {

// Host text to fingerprint text. Ordered, so that saved files and listings
// are stable.
using PinMap = std::map<std::string, std::string>;

class PinStore {
 public:
  PinStore() = default;
  explicit PinStore(PinMap pins) : pins_(std::move(pins)) {}
  PinStore(const PinStore&) = delete;
  PinStore& operator=(const PinStore&) = delete;

  // The pin of `host` (already in its key form, see canonical_host), or
  // nothing. Holds the read lock for the lookup only.
  std::optional<std::string> pin_of(std::string_view host) const;
  // Inserts or replaces the pin of `host`.
  void insert(std::string host, std::string fingerprint);
  // Inserts only when `host` has no pin yet; true when inserted.
  bool insert_if_absent(std::string host, std::string fingerprint);
  // True when a pin was removed.
  bool remove(std::string_view host);
  // A copy of the whole map, taken under the read lock.
  PinMap snapshot() const;

  // A writer that failed part-way leaves the map in an unknown state; from
  // then on every pin check refuses ("pin store poisoned").
  bool poisoned() const;
  void mark_poisoned();

 private:
  mutable std::shared_mutex mutex_;
  PinMap pins_;
  bool poisoned_ = false;
};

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

// SHA-256 of the certificate's DER bytes as 32 lowercase hex pairs joined
// by ":" (95 characters).
std::string certificate_fingerprint(std::span<const std::uint8_t> der);

// Compares over the whole length without stopping early, so the time taken
// does not reveal where two fingerprints differ. Exact bytes: no trimming,
// no case folding.
bool fingerprints_equal(std::string_view a, std::string_view b);

// The pin check: accepts the end-entity certificate `der` for `host` (in key
// form) exactly when its fingerprint equals the host's pin.
std::optional<PinFailure> verify_server_pin(const PinStore& store, std::string_view host,
                                            std::span<const std::uint8_t> der);

// The key form of a host, used both for the store's keys and for the name
// the pin check looks up, so the two always agree: a DNS name with its ASCII
// letters lowercased (an international name stays in UTF-8, as libcurl
// gives it), an IPv4 address in
// dotted decimal, an IPv6 address in its canonical compressed lowercase text
// inside square brackets ("[2001:db8::1]"). Brackets are optional on input.
// Nothing for a text that is not a host.
std::optional<std::string> canonical_host(std::string_view host);

// The key of a server URL: its host in key form; the port and everything
// after the host are dropped. Nothing when the text is not an absolute URL
// with a host (e.g. "example.com:8443" without a scheme).
std::optional<std::string> host_of_url(std::string_view url);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_PIN_STORE_H_
