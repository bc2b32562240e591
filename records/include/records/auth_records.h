// The two records of a sign-in or token-renewal reply (unlike every other
// server reply these arrive bare, not inside the data envelope), and the
// bodies of the sign-in and password-change requests.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_AUTH_RECORDS_H_
#define QUARVANE_RECORDS_AUTH_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace quarvane::records {

// The signed-in user as the server returns it at sign-in.
struct UserInfo {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> email;
  std::string role;

  bool operator==(const UserInfo&) const = default;
};

// The whole body of a sign-in or token renewal. `must_change_password` is the
// one defaulted field: absent (or left off the end of the array form) gives
// false, while null is still a wrong type.
struct LoginResponse {
  std::string token;
  UserInfo user;
  bool must_change_password = false;

  bool operator==(const LoginResponse&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(UserInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(email), QUARVANE_JSON_FIELD(role));

QUARVANE_JSON_RECORD(LoginResponse, QUARVANE_JSON_FIELD(token), QUARVANE_JSON_FIELD(user),
                     QUARVANE_JSON_DEFAULTED(must_change_password));

// The body of POST /api/auth/login.
struct LoginRequest {
  std::string username;
  std::string password;
};

// The body of POST /api/auth/change-password.
struct PasswordChangeRequest {
  std::string username;
  std::string current_password;
  std::string new_password;
};

QUARVANE_JSON_RECORD(LoginRequest, QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(password));

QUARVANE_JSON_RECORD(PasswordChangeRequest, QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(current_password), QUARVANE_JSON_FIELD(new_password));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_AUTH_RECORDS_H_
