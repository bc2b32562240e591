/*
 * Keeps pins in a locked map and moves them between that map and a TOML file. Loading parses the
 * text into a plain map first and fills the store only when the whole file was good, so one bad
 * entry gives no pins rather than some of them. A parse failure stays recorded in the store, and
 * saving looks at it before touching the disk. Since a save writes the full set, an edit has to go
 * in the order load, change, save. Keys are compared byte for byte, and pin_host derives them from
 * URLs.
 */
#include "cli/trust/pin_store.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "common/known_folders.h"

namespace quarvane::cli {

// Returns a copy, so the result stays valid after the lock is released, even if another thread
// then replaces or erases the entry.
std::optional<std::string> PinStore::pin(std::string_view host) const {
  std::shared_lock lock(mutex_);
  auto it = pins_.find(host);
  if (it == pins_.end())
    return std::nullopt;
  return it->second;
}

void PinStore::set_pin(const std::string& host, std::string fingerprint) {
  std::unique_lock lock(mutex_);
  // The host is stored as given: a pin set for "A.example" is not found under "a.example". A
  // caller that holds a URL gets the folded form from pin_host.
  pins_[host] = std::move(fingerprint);
}

bool PinStore::remove_pin(std::string_view host) {
  std::unique_lock lock(mutex_);
  auto it = pins_.find(host);
  if (it == pins_.end())
    return false;
  pins_.erase(it);
  return true;
}

// The copy is made under one lock, so the caller can walk it without holding the lock and sees the
// pins of a single moment.
std::map<std::string, std::string, std::less<>> PinStore::pins() const {
  std::shared_lock lock(mutex_);
  return pins_;
}

namespace {

// The pins of a parsed file, or the reason it is not a trust store.
std::expected<std::map<std::string, std::string, std::less<>>, std::string> parse_trusted_servers(
    const std::string& text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(std::string(error.description()));
  }
  std::map<std::string, std::string, std::less<>> pins;
  const toml::node* node = root.get("pinned_fingerprints");
  // A file without the table is a valid store with no pins, not an error.
  if (node == nullptr)
    return pins;
  const toml::table* table = node->as_table();
  if (table == nullptr)
    return std::unexpected(std::string("pinned_fingerprints is not a table"));
  for (const auto& [key, value] : *table) {
    const auto* fingerprint = value.as_string();
    // The first value of another type rejects the whole file: `h = 3` gives "pin of h is not a
    // string", and the pins read before it are dropped.
    if (fingerprint == nullptr) {
      return std::unexpected("pin of " + std::string(key.str()) + " is not a string");
    }
    pins.emplace(std::string(key.str()), fingerprint->get());
  }
  return pins;
}

}  // namespace

std::shared_ptr<PinStore> load_trusted_servers(const std::filesystem::path& config_dir) {
  auto store = std::make_shared<PinStore>();
  const std::filesystem::path path = config_dir / kTrustedServersFile;
  auto text = common::read_file(path);
  if (!text)
    return store;
  auto pins = parse_trusted_servers(*text);
  if (!pins) {
    std::fprintf(stderr, "Warning: %s does not parse (%s); no server counts as trusted\n",
                 path.c_str(), pins.error().c_str());
    store->set_load_error(pins.error());
    return store;
  }
  // The host is a map key and therefore const, so it is copied; only the fingerprint can be moved.
  for (auto& [host, fingerprint] : *pins)
    store->set_pin(host, std::move(fingerprint));
  return store;
}

std::shared_ptr<PinStore> load_trusted_servers() {
  auto dirs = common::user_project_dirs();
  if (!dirs)
    return std::make_shared<PinStore>();
  return load_trusted_servers(dirs->config_dir);
}

std::expected<void, std::string> save_trusted_servers(const PinStore& store,
                                                      const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / kTrustedServersFile;
  // Tested before the folder is created, so a refused save leaves the disk as it was.
  if (store.load_error()) {
    return std::unexpected(path.string() + " does not parse (" + *store.load_error() +
                           "); fix or remove it first");
  }
  std::error_code ec;
  // The result is judged by ec alone, because the return value is also false when the folder
  // already exists.
  std::filesystem::create_directories(config_dir, ec);
  if (ec)
    return std::unexpected("create config dir " + config_dir.string() + ": " + ec.message());

  std::string text;
  try {
    toml::table pins;
    for (const auto& [host, fingerprint] : store.pins())
      pins.insert_or_assign(host, fingerprint);
    toml::table root;
    root.insert_or_assign("pinned_fingerprints", std::move(pins));
    std::ostringstream out;
    out << root << '\n';
    text = out.str();
  } catch (const std::exception& error) {
    return std::unexpected(std::string("toml serialise: ") + error.what());
  }
  // The text is complete by now, so a failure to serialise has left the old file in place.
  auto written = common::replace_file_atomic(path, text, common::default_temp_name(path));
  if (!written)
    return std::unexpected("write " + path.string() + ": " + written.error().detail());
  return {};
}

std::expected<void, std::string> save_trusted_servers(const PinStore& store) {
  auto dirs = common::user_project_dirs();
  if (!dirs)
    return std::unexpected(std::string("could not locate user config dir"));
  return save_trusted_servers(store, dirs->config_dir);
}

std::optional<std::string> pin_host(std::string_view url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr)
    return std::nullopt;
  std::optional<std::string> host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr &&
      part[0] != '\0') {
    host = part;
    // Folded by hand for ASCII only, so the key does not depend on the process locale.
    for (char& c : *host) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // curl_free accepts null, so success and failure share this clean-up. The host has already been
  // copied out of part.
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

}  // namespace quarvane::cli
