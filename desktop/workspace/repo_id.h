// The repository id a workspace and the builds commands hold as text, read
// as the number the server's routes take.
#ifndef QUARVANE_DESKTOP_WORKSPACE_REPO_ID_H_
#define QUARVANE_DESKTOP_WORKSPACE_REPO_ID_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvane::desktop {

// "+42" and "-7" as well as "42"; nothing on anything else or on overflow.
std::optional<std::int64_t> parse_repo_id(std::string_view text);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_REPO_ID_H_
