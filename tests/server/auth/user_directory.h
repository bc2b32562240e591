// UserDirectory: the accounts that may sign in, given on the command line or
// in a users file (there is no built-in account). Passwords are kept only as
// salted SHA-256 digests. Thread-safe.
#ifndef QUARVANE_TESTS_SERVER_AUTH_USER_DIRECTORY_H_
#define QUARVANE_TESTS_SERVER_AUTH_USER_DIRECTORY_H_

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
  bool is_active = true;
  std::int64_t created_at = 0;  // unix seconds
  std::optional<std::int64_t> last_login_at;
};

// An administrator's change to an account: an absent field stays as it is.
struct AccountChange {
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::optional<bool> is_active;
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
  std::expected<UserAccount, std::string> add(const UserSpec& account_spec, std::int64_t now = 0);
  // The active account when the name and password match; `now` becomes its
  // last sign-in.
  std::optional<UserAccount> authenticate(std::string_view username, std::string_view password,
                                          std::int64_t now = 0);
  std::optional<UserAccount> find(std::int64_t id) const;
  std::optional<UserAccount> find_name(std::string_view username) const;
  // Every account, in order of creation.
  std::vector<UserAccount> list() const;
  // False when the account is unknown or `current` is wrong.
  bool change_password(std::int64_t id, std::string_view current, std::string_view next);

  // Administration: each fails (nullopt or false) when the account is unknown.
  std::optional<UserAccount> update(std::int64_t id, const AccountChange& change);
  bool reset_password(std::int64_t id, std::string_view next);
  bool remove(std::int64_t id);

 private:
  struct Entry {
    UserAccount account;
    std::string salt;
    std::string digest;
  };
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::int64_t next_id_ = 1;  // ids are never reused after a deletion
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_AUTH_USER_DIRECTORY_H_
