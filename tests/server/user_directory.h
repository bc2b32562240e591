// UserDirectory: the accounts that may sign in, given on the command line or
// in a users file (there is no built-in account). Passwords are kept only as
// salted SHA-256 digests. Thread-safe.
#ifndef QUARVANE_TESTS_SERVER_USER_DIRECTORY_H_
#define QUARVANE_TESTS_SERVER_USER_DIRECTORY_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvane::test_server {

struct UserSpec {
  std::string username;
  std::string password;
  std::string role = "user";
  std::string email;  // empty: "{username}@quarvane.test"
  bool must_change_password = false;
};

struct UserAccount {
  std::int64_t id = 0;
  std::string username;
  std::string email;
  std::string role;
  bool must_change_password = false;
};

// "NAME:PASSWORD:ROLE"; the password may itself hold ":" (the role is
// what follows the last one). Fails on an empty name, password or role.
std::expected<UserSpec, std::string> parse_user_spec(std::string_view text);

// One account per line; blank lines and lines starting with "#" are skipped.
std::expected<std::vector<UserSpec>, std::string> read_users_file(
    const std::filesystem::path& path);

class UserDirectory {
 public:
  // Fails when the name is taken.
  std::expected<UserAccount, std::string> add(const UserSpec& account_spec);
  // The account when the name and password match.
  std::optional<UserAccount> authenticate(std::string_view username,
                                          std::string_view password) const;
  std::optional<UserAccount> find(std::int64_t id) const;
  // False when the account is unknown or `current` is wrong.
  bool change_password(std::int64_t id, std::string_view current, std::string_view next);

 private:
  struct Entry {
    UserAccount account;
    std::string salt;
    std::string digest;
  };
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_USER_DIRECTORY_H_
