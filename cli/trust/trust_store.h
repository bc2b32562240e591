// The command line's use of the trust store trusted_servers.toml (shared with
// the desktop client, see user_config/trusted_servers.h): every pinned client
// and every edit loads a PinStore of its own from the file, and an edit
// rewrites the whole file from it.
#ifndef QUARVANE_CLI_TRUST_TRUST_STORE_H_
#define QUARVANE_CLI_TRUST_TRUST_STORE_H_

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "user_config/pin_store.h"

namespace quarvane::cli {

using user_config::PinStore;

// Loads trusted_servers.toml from the user configuration folder (or from
// `config_dir`). Never fails: no folder, no file or a file without the pin
// table gives an empty store; a file that does not parse gives an empty
// store with load_error() set and a "Warning: " line on standard error.
std::shared_ptr<PinStore> load_trusted_servers();
std::shared_ptr<PinStore> load_trusted_servers(const std::filesystem::path& config_dir);

// The pin of `host` in trusted_servers.toml now; nothing when it has none or
// the file cannot be read. Says nothing of a damaged file (loading does).
std::optional<std::string> pinned_fingerprint(std::string_view host);

// Rewrites the whole file, atomically, from the store. Errors:
// "could not locate user config dir", "create config dir {}: {}",
// "toml serialise: {}", "write {}: {}", and, for a store loaded from a file
// that did not parse, "{} does not parse ({}); fix or remove it first", so
// the user's pins are not lost.
std::expected<void, std::string> save_trusted_servers(const PinStore& store);
std::expected<void, std::string> save_trusted_servers(const PinStore& store,
                                                      const std::filesystem::path& config_dir);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_TRUST_TRUST_STORE_H_
