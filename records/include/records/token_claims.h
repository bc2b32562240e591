// The claims of a session token (a JSON Web Token), read without checking its
// signature: the server stays the judge of every token, and both programs
// only tell from them whom a token names and how long it has left.
// Pure functions of their input; safe on any thread.
#ifndef QUARVANE_RECORDS_TOKEN_CLAIMS_H_
#define QUARVANE_RECORDS_TOKEN_CLAIMS_H_

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quarvane::records {

// The middle of exactly three "."-separated parts as a JSON value: the part
// read as base64url without padding, else as standard base64 with exactly
// the padding its length needs, each in its canonical form. Nothing for any
// fault.
std::optional<json::JsonValue> decode_jwt_claims(std::string_view token);

// Whom a token names.
struct TokenUser {
  std::string id;
  std::string username;
  std::optional<std::string> email;
  std::string role;
  bool must_change_password = false;

  bool operator==(const TokenUser&) const = default;
};

// Nothing unless the claims are an object with an id and a text `username`.
// The id is, in order: `sub` as text, `user_id` as text, `sub` as a signed
// 64-bit integer, `user_id` likewise. `email` is taken when it is text;
// `role` when it is text, else "user"; `mcp` true marks a password to change.
std::optional<TokenUser> token_user(std::string_view token);

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_TOKEN_CLAIMS_H_
