// PinStore: the pinned SHA-256 certificate fingerprints in memory, keyed by
// host (in key form, see host_key.h), as loaded from trusted_servers.toml.
// Each program's pin check reads it at every new TLS connection, so a pin
// added or removed applies to the next handshake without rebuilding a client.
//
// Thread-safe: any number of readers or one writer. Hand it around as
// std::shared_ptr<PinStore>.
#ifndef QUARVANE_USER_CONFIG_PIN_STORE_H_
#define QUARVANE_USER_CONFIG_PIN_STORE_H_

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace quarvane::user_config {

// Host key to fingerprint text. Ordered, so that saved files and listings are
// stable.
using PinMap = std::map<std::string, std::string>;

class PinStore {
 public:
  PinStore() = default;
  explicit PinStore(PinMap pins) : pins_(std::move(pins)) {}
  PinStore(const PinStore&) = delete;
  PinStore& operator=(const PinStore&) = delete;

  // The pin of `host`, or nothing. Holds the read lock for the lookup only.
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
  // then on every pin check refuses.
  bool poisoned() const;
  void mark_poisoned();

  // Why the file the store was loaded from gave no pins although it exists
  // (it did not parse); nothing otherwise. What a program does about it, at
  // its next save, is its own rule.
  std::optional<std::string> load_error() const;
  void set_load_error(std::string text);

 private:
  mutable std::shared_mutex mutex_;
  PinMap pins_;
  bool poisoned_ = false;
  std::optional<std::string> load_error_;
};

}  // namespace quarvane::user_config

#endif  // QUARVANE_USER_CONFIG_PIN_STORE_H_
