// The claims of a session token (a JSON Web Token) read into a SessionUser.
// Only the middle part is read; the signature is the server's business.
#ifndef QUARVANE_CLI_SESSION_TOKEN_CLAIMS_H_
#define QUARVANE_CLI_SESSION_TOKEN_CLAIMS_H_

#include <optional>
#include <string_view>

#include "cli/api/wire_records.h"

namespace quarvane::cli {

// Nothing unless the token has exactly three "."-separated parts whose middle
// decodes (base64url without padding, else standard base64 with padding) to
// a JSON object with an id and a text `username`. The id is, in order: `sub`
// as text, `user_id` as text, `sub` as a signed 64-bit integer, `user_id`
// likewise. `email` is taken when it is text; `role` when it is text, else
// "user".
std::optional<SessionUser> user_from_token(std::string_view token);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_SESSION_TOKEN_CLAIMS_H_
