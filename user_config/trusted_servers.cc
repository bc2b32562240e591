#include "user_config/trusted_servers.h"

#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "common/atomic_file.h"

namespace quarvane::user_config {
namespace {

constexpr std::string_view kTable = "pinned_fingerprints";

}  // namespace

std::expected<PinMap, TrustStoreParseError> parse_trusted_servers(std::string_view text) {
  using Kind = TrustStoreParseError::Kind;
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(TrustStoreParseError{Kind::kSyntax, std::string(error.description())});
  }
  const toml::node* node = root.get(kTable);
  if (node == nullptr)
    return std::unexpected(TrustStoreParseError{Kind::kNoTable, {}});
  const toml::table* table = node->as_table();
  if (table == nullptr)
    return std::unexpected(TrustStoreParseError{Kind::kNotATable, {}});
  PinMap pins;
  for (const auto& [key, value] : *table) {
    const toml::value<std::string>* fingerprint = value.as_string();
    if (fingerprint == nullptr)
      return std::unexpected(TrustStoreParseError{Kind::kNotAString, std::string(key.str())});
    pins.emplace(std::string(key.str()), fingerprint->get());
  }
  return pins;
}

std::string trusted_servers_toml(const PinMap& pins) {
  toml::table table;
  for (const auto& [host, fingerprint] : pins)
    table.insert_or_assign(host, fingerprint);
  toml::table root;
  root.insert_or_assign(kTable, std::move(table));
  constexpr auto kFlags =
      toml::toml_formatter::default_flags & ~toml::format_flags::allow_literal_strings;
  std::ostringstream out;
  out << toml::toml_formatter{root, kFlags} << '\n';
  return out.str();
}

std::expected<void, std::string> write_trusted_servers(const std::filesystem::path& path,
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

}  // namespace quarvane::user_config
