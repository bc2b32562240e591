// get_settings, save_settings.
#include <algorithm>

#include "desktop/auth/auth_commands.h"
#include "desktop/auth/command_records.h"

namespace quarvane::desktop {

namespace {

asio::awaitable<CommandResult<AppSettings>> get_settings(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  const AppConfig& c = state->config;
  // Filled by position, so the order here has to follow the fields of AppSettings; two neighbours
  // of the same type swapped would still compile.
  co_return AppSettings{c.default_server_url, c.default_username,   c.theme,
                        c.show_hidden_files,  c.auto_sync_interval, c.default_repos_path,
                        c.parallel_uploads};
}

// Applies only the fields the update carries; an absent one keeps its value. The write lock is
// held through the save, and a failed save returns its error with the new values already in
// memory.
asio::awaitable<CommandResult<void>> save_settings(CommandContext ctx, SettingsUpdate update) {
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
  // Bounded to 1 to 32 rather than refused: 0 is stored as 1 and 100 as 32.
  if (update.parallel_uploads)
    c.parallel_uploads = std::clamp<std::uint32_t>(*update.parallel_uploads, 1, 32);
  co_return state->save_config();
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add("get_settings", get_settings);
  table.add("save_settings", save_settings, arg<SettingsUpdate>("settings"));
}

}  // namespace quarvane::desktop
