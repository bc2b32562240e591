#include "desktop/core/core_commands.h"

#include "common/log.h"
#include "desktop/core/log_targets.h"

namespace quarvane::desktop {

namespace {

// The flag is atomic, so a read hold suffices; a writer mid-change delays
// the cancel only for that change, never for the running command.
template <CancelFlag AppState::*kFlag>
asio::awaitable<CommandResult<void>> set_cancel_flag(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  ((*state).*kFlag)->store(true);
  co_return CommandResult<void>{};
}

// The same, saying so in the log: the check-in's and the sync's cancels.
template <CancelFlag AppState::*kFlag>
asio::awaitable<CommandResult<void>> set_transfer_cancel_flag(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  ((*state).*kFlag)->store(true);
  log::info(kFilesLogTarget, kFlag == &AppState::upload_cancel ? "Upload cancellation requested"
                                                               : "Download cancellation requested");
  co_return CommandResult<void>{};
}

}  // namespace

void register_core_commands(CommandTable& table) {
  table.add("cancel_upload", set_transfer_cancel_flag<&AppState::upload_cancel>);
  table.add("cancel_download", set_transfer_cancel_flag<&AppState::download_cancel>);
  table.add("cancel_publish_build", set_cancel_flag<&AppState::publish_build_cancel>);
  table.add("cancel_download_build", set_cancel_flag<&AppState::download_build_cancel>);
}

}  // namespace quarvane::desktop
