// The desktop client's use of the trust store trusted_servers.toml, shared
// with the command-line client (user_config/trusted_servers.h): one PinStore
// per process, filled at start-up, and the whole file rewritten from it at
// each trust change.
#ifndef QUARVANE_DESKTOP_NET_TRUSTED_SERVERS_H_
#define QUARVANE_DESKTOP_NET_TRUSTED_SERVERS_H_

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/net/pin_check.h"

namespace quarvane::desktop {

// Writes `pins` to the user's trust store. Errors: "could not locate config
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
