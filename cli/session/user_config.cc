#include "cli/session/user_config.h"

#include "common/atomic_file.h"
#include "user_config/user_config_dir.h"

namespace quarvane::cli {

std::optional<std::filesystem::path> user_config_path() {
  return user_config::user_config_path();
}

SharedConfig load_shared_config() {
  auto path = user_config_path();
  if (!path)
    return {};
  auto text = common::read_file(*path);
  if (!text)
    return {};
  return user_config::decode_shared_config(*text).value_or(SharedConfig{});
}

std::optional<std::string> read_legacy_token(std::string_view user) {
  auto path = user_config_path();
  if (!path)
    return std::nullopt;
  return user_config::read_legacy_token(*path, user);
}

void scrub_config_credentials() {
  if (auto path = user_config_path())
    user_config::remove_legacy_credential(*path);
}

}  // namespace quarvane::cli
