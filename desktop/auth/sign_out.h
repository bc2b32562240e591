// Ending one account's session everywhere it lives: its credential entry
// (that server's and user's only, never another server's entry of the same
// name), its `accounts` entry (signed_in false), the session map, the active
// session, its tabs and the loopback manifest. When the active account goes,
// another signed-in account becomes active.
#ifndef QUARVANE_DESKTOP_AUTH_SIGN_OUT_H_
#define QUARVANE_DESKTOP_AUTH_SIGN_OUT_H_

#include <string_view>

#include "desktop/core/app_state.h"
#include "desktop/core/auth_services.h"

namespace quarvane::desktop {

// REQUIRES: the caller holds the state's write lock. Never fails; a failed
// configuration write is logged.
void sign_out(AppState& state, const AuthServices& services, std::string_view key);

// Makes the stored session `key` active with its account's configuration,
// its first open tab as the open repository, and saves the tab state.
void switch_to_account(AppState& state, const std::string& key);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_AUTH_SIGN_OUT_H_
