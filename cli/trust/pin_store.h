// PinStore: the pinned certificate fingerprints in memory, keyed by host, and
// the trust store file trusted_servers.toml they are loaded from and saved to.
//
// The file is shared with the desktop client:
//   [pinned_fingerprints]
//   "host.example" = "ab:cd:...:ef"
//
// A PinStore is shared by reference counting (each pinned client's verifier
// holds one) and is safe to use from several threads: lookups take a read
// lock, edits a write lock.
#ifndef QUARVANE_CLI_TRUST_PIN_STORE_H_
#define QUARVANE_CLI_TRUST_PIN_STORE_H_

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace quarvane::cli {

inline constexpr std::string_view kTrustedServersFile = "trusted_servers.toml";

class PinStore {
 public:
  PinStore() = default;
  PinStore(const PinStore&) = delete;
  PinStore& operator=(const PinStore&) = delete;

  // The pinned fingerprint of `host`, if any.
  std::optional<std::string> pin(std::string_view host) const;
  // Replaces an earlier pin of `host`.
  void set_pin(const std::string& host, std::string fingerprint);
  // True when a pin was removed.
  bool remove_pin(std::string_view host);
  std::map<std::string, std::string, std::less<>> pins() const;

  // Set when the file existed but did not parse: the store is then empty, and
  // saving refuses to overwrite the file so the user's pins are not lost.
  const std::optional<std::string>& load_error() const { return load_error_; }
  void set_load_error(std::string text) { load_error_ = std::move(text); }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::string, std::less<>> pins_;
  std::optional<std::string> load_error_;
};

// Loads trusted_servers.toml from the user configuration folder (or from
// `config_dir`). Never fails: no folder or no file gives an empty store; a
// file that does not parse gives an empty store with load_error() set and a
// "Warning: " line on standard error.
std::shared_ptr<PinStore> load_trusted_servers();
std::shared_ptr<PinStore> load_trusted_servers(const std::filesystem::path& config_dir);

// Rewrites the whole file, atomically, from the store. Errors:
// "could not locate user config dir", "create config dir {}: {}",
// "toml serialise: {}", "write {}: {}", and, for a store loaded from a file
// that did not parse, "{} does not parse ({}); fix or remove it first".
std::expected<void, std::string> save_trusted_servers(const PinStore& store);
std::expected<void, std::string> save_trusted_servers(const PinStore& store,
                                                      const std::filesystem::path& config_dir);

// The host key of a server URL: its host as the URL parser gives it (no port;
// IPv6 keeps its brackets), ASCII letters in lower case. Nothing when the URL
// does not parse or has no host. The verifier keys its lookups the same way.
std::optional<std::string> pin_host(std::string_view url);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_TRUST_PIN_STORE_H_
