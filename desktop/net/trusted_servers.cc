#include "desktop/net/trusted_servers.h"

#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "common/known_folders.h"
#include "common/log.h"

namespace quarvane::desktop {
namespace {

constexpr std::string_view kTarget = "quarvane_desktop::commands::trust";
constexpr std::string_view kTable = "pinned_fingerprints";

}  // namespace

std::optional<std::filesystem::path> trusted_servers_path() {
  std::optional<common::ProjectDirs> dirs = common::user_project_dirs();
  if (!dirs)
    return std::nullopt;
  return dirs->config_dir / "trusted_servers.toml";
}

std::string trusted_servers_toml(const PinMap& pins) {
  toml::table table;
  for (const auto& [host, fingerprint] : pins)
    table.insert_or_assign(host, fingerprint);
  toml::table root;
  root.insert_or_assign(kTable, std::move(table));
  // Basic (double-quoted) strings, as every other writer of this file uses.
  constexpr auto kFlags =
      toml::toml_formatter::default_flags & ~toml::format_flags::allow_literal_strings;
  std::ostringstream out;
  out << toml::toml_formatter{root, kFlags} << '\n';
  return out.str();
}

std::expected<PinMap, std::string> parse_trusted_servers(std::string_view text) {
  toml::table parsed;
  try {
    parsed = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(std::string(e.description()));
  }
  const toml::table* table = parsed[kTable].as_table();
  if (table == nullptr)
    return std::unexpected("missing field `pinned_fingerprints`");
  PinMap pins;
  for (const auto& [key, value] : *table) {
    const std::string* fingerprint = value.as_string() ? &value.as_string()->get() : nullptr;
    if (fingerprint == nullptr)
      return std::unexpected("invalid type: expected a string");
    pins.emplace(std::string(key.str()), *fingerprint);
  }
  return pins;
}

std::expected<void, std::string> save_trusted_servers_to(const std::filesystem::path& path,
                                                         const PinMap& pins) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
      return std::unexpected("create config dir " + folder.string() + ": " + ec.message());
  }
  std::string text;
  try {
    text = trusted_servers_toml(pins);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("toml serialise: ") + e.what());
  }
  common::IoResult<void> written =
      common::replace_file_atomic(path, text, common::default_temp_name(path));
  if (!written)
    return std::unexpected("write " + path.string() + ": " + written.error().detail());
  return {};
}

std::expected<void, std::string> save_trusted_servers(const PinMap& pins) {
  std::optional<std::filesystem::path> path = trusted_servers_path();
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
      std::expected<PinMap, std::string> pins =
          text ? parse_trusted_servers(*text) : std::unexpected(text.error().message());
      if (pins) {
        for (auto& [host, fingerprint] : *pins)
          store->insert(host, fingerprint);
      } else {
        file_usable = false;
        log::warn(kTarget, "trust store " + path->string() +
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
  return load_trusted_servers_from(trusted_servers_path(), legacy_pins);
}

}  // namespace quarvane::desktop
