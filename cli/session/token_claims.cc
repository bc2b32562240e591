/*
 * Turns the user that records::token_user finds in a token into the command line's SessionUser, or
 * gives nothing when it finds none.
 */
#include "cli/session/token_claims.h"

#include "records/token_claims.h"

namespace quarvane::cli {

std::optional<SessionUser> user_from_token(std::string_view token) {
  std::optional<records::TokenUser> user = records::token_user(token);
  if (!user)
    return std::nullopt;
  return SessionUser{std::move(user->id), std::move(user->username), std::move(user->email),
                     std::move(user->role)};
}

}  // namespace quarvane::cli
