#include "desktop/net/trusted_servers.h"

#include <system_error>

#include "common/atomic_file.h"
#include "common/log.h"
#include "desktop/net/log_targets.h"
#include "user_config/trusted_servers.h"
#include "user_config/user_config_dir.h"

namespace quarvane::desktop {
namespace {

// The desktop's wording of a file that is not a trust store.
std::string parse_error_text(const user_config::TrustStoreParseError& error) {
  using Kind = user_config::TrustStoreParseError::Kind;
  switch (error.kind) {
    case Kind::kSyntax:
      return error.detail;
    case Kind::kNoTable:
    case Kind::kNotATable:
      return "missing field `pinned_fingerprints`";
    case Kind::kNotAString:
      return "invalid type: expected a string";
  }
  return error.detail;
}

}  // namespace

std::expected<void, std::string> save_trusted_servers_to(const std::filesystem::path& path,
                                                         const PinMap& pins) {
  return user_config::write_trusted_servers(path, pins);
}

std::expected<void, std::string> save_trusted_servers(const PinMap& pins) {
  std::optional<std::filesystem::path> path = user_config::trusted_servers_path();
  if (!path)
    return std::unexpected("could not locate config dir");
  return save_trusted_servers_to(*path, pins);
}

std::shared_ptr<PinStore> load_trusted_servers_from(
    const std::optional<std::filesystem::path>& path, const PinMap& legacy_pins) {
  auto store = std::make_shared<PinStore>();
  bool file_usable = true;
  if (path) {
    std::error_code ec;
    bool exists = std::filesystem::exists(*path, ec);
    if (exists) {
      common::IoResult<std::string> text = common::read_file(*path);
      std::expected<PinMap, std::string> pins;
      if (!text) {
        pins = std::unexpected(text.error().message());
      } else if (auto parsed = user_config::parse_trusted_servers(*text)) {
        pins = std::move(*parsed);
      } else {
        pins = std::unexpected(parse_error_text(parsed.error()));
      }
      if (pins) {
        for (auto& [host, fingerprint] : *pins)
          store->insert(host, fingerprint);
      } else {
        file_usable = false;
        store->set_load_error(pins.error());
        log::warn(kTrustLogTarget,
                  "trust store " + path->string() +
                      " cannot be read; its pins are not used and the file is kept "
                      "until the next trust change (" +
                      pins.error() + ")");
      }
    } else if (ec) {
      file_usable = false;
    }
  }
  for (const auto& [host, fingerprint] : legacy_pins)
    store->insert_if_absent(host, fingerprint);
  if (path && file_usable && !store->poisoned()) {
    // Its result is dropped: the store in memory is used as loaded.
    (void)save_trusted_servers_to(*path, store->snapshot());
  }
  return store;
}

std::shared_ptr<PinStore> load_trusted_servers(const PinMap& legacy_pins) {
  return load_trusted_servers_from(user_config::trusted_servers_path(), legacy_pins);
}

}  // namespace quarvane::desktop
