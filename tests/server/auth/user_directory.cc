/*
 * Keeps the sign-in accounts in a vector and finds them by linear search, by name or by id.
 * Account specs come from text through the two parsers, and adding one turns its password into a
 * fresh salt and digest, so the plain password is not stored. Each public method takes the one
 * mutex for its whole run and hands out copies of accounts, so callers hold snapshots that later
 * changes do not reach. The mutex is not recursive: a public method must not call another one.
 */
#include "auth/user_directory.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <fstream>

#include "common/hex.h"
#include "common/sha256.h"

namespace quarvane::test_server {

namespace {

// Sixteen random bytes become 32 hex digits, so the salt cannot hold the ':' that password_digest
// puts after it.
std::string random_salt() {
  std::uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    std::abort();
  return common::to_hex(bytes);
}

std::string password_digest(std::string_view salt, std::string_view password) {
  std::string input(salt);
  input += ':';
  input += password;
  return common::sha256_hex(input);
}

// CRYPTO_memcmp needs equal lengths, hence the size test first. Both texts are hex SHA-256 digests
// here, so a wrong password differs in content and not in length.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::expected<UserSpec, std::string> parse_user_spec(std::string_view text) {
  std::size_t first = text.find(':');
  std::size_t last = text.rfind(':');
  // One colon makes first and last equal, so "bob:pw" is refused. "bob:a:b:admin" has them at 3
  // and 7, which gives the password "a:b" and the role "admin".
  if (first == std::string_view::npos || first == last) {
    return std::unexpected("user must be NAME:PASSWORD:ROLE, got \"" + std::string(text) + "\"");
  }
  UserSpec account_spec;
  account_spec.username = std::string(text.substr(0, first));
  account_spec.password = std::string(text.substr(first + 1, last - first - 1));
  account_spec.role = std::string(text.substr(last + 1));
  if (account_spec.username.empty() || account_spec.password.empty() || account_spec.role.empty()) {
    return std::unexpected("user must be NAME:PASSWORD:ROLE with no empty part");
  }
  return account_spec;
}

std::expected<std::vector<UserSpec>, std::string> read_users_file(
    const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in)
    return std::unexpected("cannot read users file " + path.string());
  std::vector<UserSpec> specs;
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF line ends leave a '\r' that would become part of the role. It goes before
    // the empty test, so that a bare "\r" line counts as blank.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line.front() == '#')
      continue;
    auto account_spec = parse_user_spec(line);
    // The first malformed line fails the whole file, and the accounts read before it are dropped.
    // Repeated names pass here and are refused by UserDirectory::add.
    if (!account_spec)
      return std::unexpected(path.string() + ": " + account_spec.error());
    specs.push_back(std::move(*account_spec));
  }
  return specs;
}

std::expected<UserAccount, std::string> UserDirectory::add(const UserSpec& account_spec,
                                                           std::int64_t now) {
  std::lock_guard lock(mu_);
  // The name test and the insertion share one lock, so two callers cannot both add the same name.
  // A refused name uses up no id.
  for (const Entry& e : entries_) {
    if (e.account.username == account_spec.username) {
      return std::unexpected("user " + account_spec.username + " already exists");
    }
  }
  Entry entry;
  entry.account.id = next_id_++;
  entry.account.created_at = now;
  entry.account.username = account_spec.username;
  entry.account.email =
      account_spec.email.empty() ? account_spec.username + "@quarvane.test" : account_spec.email;
  entry.account.role = account_spec.role;
  entry.account.must_change_password = account_spec.must_change_password;
  entry.salt = random_salt();
  entry.digest = password_digest(entry.salt, account_spec.password);
  entries_.push_back(entry);
  return entry.account;
}

std::optional<UserAccount> UserDirectory::authenticate(std::string_view username,
                                                       std::string_view password,
                                                       std::int64_t now) {
  std::lock_guard lock(mu_);
  for (Entry& e : entries_) {
    if (e.account.username != username)
      continue;
    // An inactive account is refused like a wrong password, and the caller cannot tell these from
    // an unknown name.
    if (!e.account.is_active || !same_text(e.digest, password_digest(e.salt, password)))
      return std::nullopt;
    // Set before the copy is made, so the returned account already shows this sign-in.
    e.account.last_login_at = now;
    return e.account;
  }
  return std::nullopt;
}

std::optional<UserAccount> UserDirectory::find(std::int64_t id) const {
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    if (e.account.id == id)
      return e.account;
  }
  return std::nullopt;
}

bool UserDirectory::change_password(std::int64_t id, std::string_view current,
                                    std::string_view next) {
  std::lock_guard lock(mu_);
  for (Entry& e : entries_) {
    if (e.account.id != id)
      continue;
    if (!same_text(e.digest, password_digest(e.salt, current)))
      return false;
    // The new password gets its own salt, so even choosing the same password again changes the
    // stored digest.
    e.salt = random_salt();
    e.digest = password_digest(e.salt, next);
    e.account.must_change_password = false;
    return true;
  }
  return false;
}

std::optional<UserAccount> UserDirectory::find_name(std::string_view username) const {
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    if (e.account.username == username)
      return e.account;
  }
  return std::nullopt;
}

std::vector<UserAccount> UserDirectory::list() const {
  std::lock_guard lock(mu_);
  std::vector<UserAccount> out;
  for (const Entry& e : entries_)
    out.push_back(e.account);
  return out;
}

// Fields are applied one by one under the lock: a change holding only is_active = false blocks
// later sign-ins and leaves email and role alone.
std::optional<UserAccount> UserDirectory::update(std::int64_t id, const AccountChange& change) {
  std::lock_guard lock(mu_);
  for (Entry& e : entries_) {
    if (e.account.id != id)
      continue;
    if (change.email)
      e.account.email = *change.email;
    if (change.role)
      e.account.role = *change.role;
    if (change.is_active)
      e.account.is_active = *change.is_active;
    return e.account;
  }
  return std::nullopt;
}

// Needs no current password and, unlike change_password, leaves must_change_password as it was.
bool UserDirectory::reset_password(std::int64_t id, std::string_view next) {
  std::lock_guard lock(mu_);
  for (Entry& e : entries_) {
    if (e.account.id != id)
      continue;
    e.salt = random_salt();
    e.digest = password_digest(e.salt, next);
    return true;
  }
  return false;
}

bool UserDirectory::remove(std::int64_t id) {
  std::lock_guard lock(mu_);
  // Ids are unique, so at most one entry goes. The id counter is not touched.
  return std::erase_if(entries_, [id](const Entry& e) { return e.account.id == id; }) > 0;
}

}  // namespace quarvane::test_server
