/*
 * Loads, looks up and saves the command line's pins, leaving the TOML format to user_config.
 * Loading hands back a store whatever happens, and a damaged file leaves its reason in that store,
 * which is how a later save knows to refuse. pinned_fingerprint goes to the file directly and
 * builds no store.
 */
#include "cli/trust/trust_store.h"

#include <cstdio>

#include "common/atomic_file.h"
#include "user_config/trusted_servers.h"
#include "user_config/user_config_dir.h"

namespace quarvane::cli {
namespace {

// The command line's wording of a file that is not a trust store; a file
// without the table is no error here, only a store without pins.
std::optional<std::string> parse_error_text(const user_config::TrustStoreParseError& error) {
  using Kind = user_config::TrustStoreParseError::Kind;
  // There is no default label, so a compiler can warn when a kind is added and not handled here.
  switch (error.kind) {
    case Kind::kSyntax:
      return error.detail;
    case Kind::kNoTable:
      return std::nullopt;
    case Kind::kNotATable:
      return "pinned_fingerprints is not a table";
    case Kind::kNotAString:
      return "pin of " + error.detail + " is not a string";
  }
  // Reached only by a value outside the kinds handled above.
  return error.detail;
}

}  // namespace

std::shared_ptr<PinStore> load_trusted_servers(const std::filesystem::path& config_dir) {
  auto store = std::make_shared<PinStore>();
  const std::filesystem::path path = config_dir / user_config::kTrustedServersFile;
  auto text = common::read_file(path);
  if (!text)
    return store;
  auto pins = user_config::parse_trusted_servers(*text);
  if (!pins) {
    std::optional<std::string> reason = parse_error_text(pins.error());
    // The table is merely absent, so no load error is set and saving stays possible.
    if (!reason)
      return store;
    // Printed first, because the reason is moved into the store right after.
    std::fprintf(stderr, "Warning: %s does not parse (%s); no server counts as trusted\n",
                 path.c_str(), reason->c_str());
    store->set_load_error(std::move(*reason));
    return store;
  }
  for (auto& [host, fingerprint] : *pins)
    store->insert(host, std::move(fingerprint));
  return store;
}

std::shared_ptr<PinStore> load_trusted_servers() {
  std::optional<std::filesystem::path> dir = user_config::user_config_dir();
  // Reading can go on with an empty store, whereas save_trusted_servers reports the same case as
  // an error, having nowhere to write.
  if (!dir)
    return std::make_shared<PinStore>();
  return load_trusted_servers(*dir);
}

// The file is read on each call, so the answer includes pins saved after a PinStore was loaded.
// The host must equal the stored key exactly, as no letter case is folded here.
std::optional<std::string> pinned_fingerprint(std::string_view host) {
  std::optional<std::filesystem::path> path = user_config::trusted_servers_path();
  if (!path)
    return std::nullopt;
  auto text = common::read_file(*path);
  if (!text)
    return std::nullopt;
  auto pins = user_config::parse_trusted_servers(*text);
  if (!pins)
    return std::nullopt;
  auto pin = pins->find(std::string(host));
  if (pin == pins->end())
    return std::nullopt;
  return pin->second;
}

std::expected<void, std::string> save_trusted_servers(const PinStore& store,
                                                      const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / user_config::kTrustedServersFile;
  // Returns before anything is written, so the damaged file keeps its content for the user to
  // repair.
  if (std::optional<std::string> load_error = store.load_error()) {
    return std::unexpected(path.string() + " does not parse (" + *load_error +
                           "); fix or remove it first");
  }
  return user_config::write_trusted_servers(path, store.snapshot());
}

std::expected<void, std::string> save_trusted_servers(const PinStore& store) {
  std::optional<std::filesystem::path> dir = user_config::user_config_dir();
  if (!dir)
    return std::unexpected(std::string("could not locate user config dir"));
  return save_trusted_servers(store, *dir);
}

}  // namespace quarvane::cli
