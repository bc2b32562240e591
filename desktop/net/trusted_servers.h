// The trust store file `trusted_servers.toml` in the user configuration
// folder, shared with the command-line client: one table
// `pinned_fingerprints` mapping each host (in key form, see canonical_host)
// to its certificate fingerprint. The whole file is rewritten from the map
// at each save, atomically, so an interrupted save leaves the old file.
#ifndef QUARVANE_DESKTOP_NET_TRUSTED_SERVERS_H_
#define QUARVANE_DESKTOP_NET_TRUSTED_SERVERS_H_

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/net/pin_store.h"

namespace quarvane::desktop {

// "<config dir>/trusted_servers.toml", or nothing without per-user folders.
std::optional<std::filesystem::path> trusted_servers_path();

// The file's text for `pins`: the table header and one line per host.
std::string trusted_servers_toml(const PinMap& pins);
// The pins of a file's text, or the reason it is not a trust store.
std::expected<PinMap, std::string> parse_trusted_servers(std::string_view text);

// Writes `pins` to trusted_servers_path(). Errors: "could not locate config
// dir", "create config dir {}: {}", "toml serialise: {}", "write {}: {}".
std::expected<void, std::string> save_trusted_servers(const PinMap& pins);
std::expected<void, std::string> save_trusted_servers_to(const std::filesystem::path& path,
                                                         const PinMap& pins);

// Start-up: a new store filled from the file, plus each legacy pin of the
// user configuration whose host the file does not pin (the file wins); then
// the merged map is saved, which creates the file when it was missing. A
// file that exists but cannot be read or parsed contributes no pins and is
// left untouched (with a warning) rather than overwritten unread.
std::shared_ptr<PinStore> load_trusted_servers(const PinMap& legacy_pins);
std::shared_ptr<PinStore> load_trusted_servers_from(
    const std::optional<std::filesystem::path>& path, const PinMap& legacy_pins);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_TRUSTED_SERVERS_H_
