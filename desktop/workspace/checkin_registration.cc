/*
 * Binds the check-in and sync handlers to the command names and argument keys callers send; the
 * keys are listed in the order of each handler's parameters after the context.
 */
#include "desktop/workspace/checkin_commands.h"

namespace quarvane::desktop {

void register_checkin_commands(CommandTable& table, CheckinOptions options) {
  // The lambda keeps its own copy of `options` and passes it as the last argument, which no caller
  // can supply.
  table.add(
      "checkin_files",
      [options](CommandContext ctx, std::vector<std::string> paths, std::string message,
                std::vector<std::string> delete_paths, std::optional<bool> compiled_ok) {
        return checkin_files(std::move(ctx), std::move(paths), std::move(message),
                             std::move(delete_paths), compiled_ok, options);
      },
      arg<std::vector<std::string>>("paths"), arg<std::string>("message"),
      arg<std::vector<std::string>>("deletePaths"), arg<std::optional<bool>>("compiledOk"));
  table.add("sync_files", sync_files, arg<std::optional<std::vector<std::string>>>("paths"),
            arg<std::optional<bool>>("force"));
}

}  // namespace quarvane::desktop
