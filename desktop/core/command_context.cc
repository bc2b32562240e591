/*
 * Forwards the context's three client calls to the gatekeeper functions; the awaitable returned is
 * the gatekeeper's own, with no coroutine added here.
 */
#include "desktop/core/command_context.h"

#include "desktop/core/gatekeepers.h"

namespace quarvane::desktop {

asio::awaitable<CommandResult<ApiClient>> CommandContext::client() const {
  return require_client(*this);
}

asio::awaitable<CommandResult<ApiClient>> CommandContext::repo_client() const {
  return require_repo_client(*this);
}

asio::awaitable<CommandResult<ApiClient>> CommandContext::admin_client() const {
  return require_admin_client(*this);
}

}  // namespace quarvane::desktop
