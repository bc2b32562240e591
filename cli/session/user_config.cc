#include "cli/session/user_config.h"

#include <sstream>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "common/known_folders.h"

namespace quarvane::cli {

namespace {

std::optional<toml::table> read_config_document() {
  auto path = user_config_path();
  if (!path)
    return std::nullopt;
  auto text = common::read_file(*path);
  if (!text)
    return std::nullopt;
  try {
    return toml::parse(*text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::filesystem::path> user_config_path() {
  auto dirs = common::user_project_dirs();
  if (!dirs)
    return std::nullopt;
  return dirs->config_dir / kUserConfigFile;
}

SharedConfig load_shared_config() {
  auto path = user_config_path();
  if (!path)
    return {};
  auto text = common::read_file(*path);
  if (!text)
    return {};
  return decode_shared_config(*text).value_or(SharedConfig{});
}

std::optional<std::string> read_legacy_token(std::string_view user) {
  auto document = read_config_document();
  if (!document)
    return std::nullopt;
  auto username = (*document)["auth_username"].value<std::string>();
  auto token = (*document)["auth_token"].value<std::string>();
  if (!username || *username != user || !token)
    return std::nullopt;
  return token;
}

void scrub_config_credentials() {
  auto path = user_config_path();
  auto document = read_config_document();
  if (!path || !document)
    return;
  document->erase("auth_token");
  document->erase("auth_username");
  std::ostringstream out;
  try {
    out << *document << '\n';
  } catch (const std::exception&) {
    return;
  }
  (void)common::replace_file_atomic(*path, out.str(), common::default_temp_name(*path));
}

}  // namespace quarvane::cli
