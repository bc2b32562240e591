// get_settings, save_settings.
#include <array>

#include "desktop/auth/auth_commands.h"

namespace quarvane::desktop {

// The seven settings of save_settings; an absent (or null) one is left as it is.
struct SettingsUpdate {
  std::optional<std::string> default_server_url;
  std::optional<std::string> default_username;
  std::optional<std::string> theme;
  std::optional<bool> show_hidden_files;
  std::optional<std::uint32_t> auto_sync_interval;
  std::optional<std::string> default_repos_path;
  std::optional<std::uint32_t> parallel_uploads;
};

namespace {

constexpr std::array<std::string_view, 7> kSettingKeys = {
    "default_server_url", "default_username",   "theme",           "show_hidden_files",
    "auto_sync_interval", "default_repos_path", "parallel_uploads"};

template <typename T>
std::expected<void, std::string> take(const IpcJson* value, std::optional<T>& out) {
  if (value == nullptr || value->is_null())
    return {};
  auto decoded = IpcArg<T>::decode(*value);
  if (!decoded)
    return std::unexpected(std::move(decoded.error()));
  out = std::move(*decoded);
  return {};
}

}  // namespace

template <>
struct IpcArg<SettingsUpdate> {
  // An object with the settings' keys (others ignored; a key given twice is
  // refused where the call's text is read, see parse_ipc_text), or an array
  // of exactly the seven values in their order.
  static std::expected<SettingsUpdate, std::string> decode(const IpcJson& v) {
    std::array<const IpcJson*, 7> values{};
    if (v.is_object()) {
      for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
        auto it = v.find(kSettingKeys[i]);
        if (it != v.end())
          values[i] = &*it;
      }
    } else if (v.is_array()) {
      if (v.size() != kSettingKeys.size())
        return std::unexpected("invalid length " + std::to_string(v.size()) +
                               ", expected struct SettingsUpdate with 7 elements");
      for (std::size_t i = 0; i < v.size(); ++i)
        values[i] = &v[i];
    } else {
      return std::unexpected(invalid_type(v, "struct SettingsUpdate"));
    }
    SettingsUpdate update;
    std::expected<void, std::string> ok;
    if (ok = take(values[0], update.default_server_url); !ok)
      return std::unexpected(ok.error());
    if (ok = take(values[1], update.default_username); !ok)
      return std::unexpected(ok.error());
    if (ok = take(values[2], update.theme); !ok)
      return std::unexpected(ok.error());
    if (ok = take(values[3], update.show_hidden_files); !ok)
      return std::unexpected(ok.error());
    if (ok = take(values[4], update.auto_sync_interval); !ok)
      return std::unexpected(ok.error());
    if (ok = take(values[5], update.default_repos_path); !ok)
      return std::unexpected(ok.error());
    if (ok = take(values[6], update.parallel_uploads); !ok)
      return std::unexpected(ok.error());
    return update;
  }
};

namespace {

asio::awaitable<CommandResult<IpcJson>> get_settings(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  const AppConfig& c = state->config;
  IpcJson out = IpcJson::object();
  out["default_server_url"] = c.default_server_url;
  out["default_username"] = c.default_username;
  out["theme"] = c.theme;
  out["show_hidden_files"] = c.show_hidden_files;
  out["auto_sync_interval"] = c.auto_sync_interval;
  out["default_repos_path"] = c.default_repos_path;
  out["parallel_uploads"] = c.parallel_uploads;
  co_return out;
}

asio::awaitable<CommandResult<IpcJson>> save_settings(CommandContext ctx, SettingsUpdate update) {
  auto state = co_await ctx.state->write();
  AppConfig& c = state->config;
  if (update.default_server_url)
    c.default_server_url = *update.default_server_url;
  if (update.default_username)
    c.default_username = *update.default_username;
  if (update.theme)
    c.theme = *update.theme;
  if (update.show_hidden_files)
    c.show_hidden_files = *update.show_hidden_files;
  if (update.auto_sync_interval)
    c.auto_sync_interval = *update.auto_sync_interval;
  if (update.default_repos_path)
    c.default_repos_path = *update.default_repos_path;
  if (update.parallel_uploads)
    c.parallel_uploads = std::clamp<std::uint32_t>(*update.parallel_uploads, 1, 32);
  if (auto saved = state->save_config(); !saved)
    co_return std::unexpected(std::move(saved.error()));
  co_return IpcJson(nullptr);
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add("get_settings", get_settings);
  table.add("save_settings", save_settings, arg<SettingsUpdate>("settings"));
}

}  // namespace quarvane::desktop
