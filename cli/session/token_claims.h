// The claims of a session token (a JSON Web Token) read into a SessionUser.
#ifndef QUARVANE_CLI_SESSION_TOKEN_CLAIMS_H_
#define QUARVANE_CLI_SESSION_TOKEN_CLAIMS_H_

#include <optional>
#include <string_view>

#include "cli/api/wire_records.h"

namespace quarvane::cli {

// The user the token's claims name, as records::token_user reads them.
std::optional<SessionUser> user_from_token(std::string_view token);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_SESSION_TOKEN_CLAIMS_H_
