// Which paths of a lock request the user now holds, so only those join the
// checkout records: a path another user had locked is not the user's to edit.
#ifndef QUARVANE_DESKTOP_WORKSPACE_OWNED_CHECKOUTS_H_
#define QUARVANE_DESKTOP_WORKSPACE_OWNED_CHECKOUTS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/api/api_client.h"

namespace quarvane::desktop {

// With no refusal (`failed` 0), every requested path, without a request.
// Otherwise the requested paths (request order, repeats kept) whose lock the
// server's status names `username` as holder, ASCII letter case aside; none
// without a user name. When the status request fails, every requested path
// (a warning is logged): tracking a path too many loses no edit, one too few
// would let a sync overwrite it. Blocking: one request at most.
std::vector<std::string> filter_owned_checkouts(const ApiClient& client, std::string_view repo_id,
                                                const std::vector<std::string>& requested,
                                                std::size_t failed,
                                                const std::optional<std::string>& username);

// The same, but a failed status request is answered as that error: a
// checkout must not make writable files whose lock may be another user's.
CommandResult<std::vector<std::string>> owned_checkouts_or_error(
    const ApiClient& client, std::string_view repo_id, const std::vector<std::string>& requested,
    std::size_t failed, const std::optional<std::string>& username);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_OWNED_CHECKOUTS_H_
