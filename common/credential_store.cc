/*
 * Stores secrets under a server and user pair, behind an interface whose public methods forward to
 * the do_ methods of an implementation. Limits are checked before an implementation is reached:
 * the user name's when the entry is built, the secret's in write_secret. The implementation here
 * keeps everything in a map in memory, guarded by a mutex.
 */
#include "common/credential_store.h"

#include <map>
#include <mutex>
#include <utility>

namespace quarvane::common {

namespace {

// Shared by read and delete, so that a missing entry looks the same from both.
CredentialError no_entry() {
  return CredentialError(CredentialError::Kind::kNoEntry, "no such entry in the credential store");
}

// The overrides are private, so callers go through the base class and cannot pass by its limit on
// secrets. The contents last as long as the object.
class MemoryCredentialStore final : public CredentialStore {
 private:
  using Key = std::pair<std::string, std::string>;

  CredentialResult<std::string> do_read(const CredentialEntry& entry) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(Key(entry.server, entry.user));
    if (it == secrets_.end())
      return std::unexpected(no_entry());
    // The copy is made while the lock is still held, so a later write cannot change what the
    // caller got.
    return it->second;
  }
  CredentialResult<void> do_write(const CredentialEntry& entry, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    // Writing to an existing key replaces its secret.
    secrets_[Key(entry.server, entry.user)] = std::string(secret);
    return {};
  }
  CredentialResult<void> do_delete(const CredentialEntry& entry) override {
    std::lock_guard lock(mutex_);
    if (secrets_.erase(Key(entry.server, entry.user)) == 0)
      return std::unexpected(no_entry());
    return {};
  }

  // Held for the whole of each operation on `secrets_`.
  std::mutex mutex_;
  std::map<Key, std::string> secrets_;
};

}  // namespace

// Measures the UTF-16 size of UTF-8 text without converting or validating it. "abc" gives 6 bytes,
// and a four-byte sequence gives 4.
std::size_t utf16_byte_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits tell the sequence length. A stray continuation byte or an invalid
    // lead counts as one unit by itself.
    std::size_t length = lead < 0x80         ? 1
                         : lead >> 5 == 0x6  ? 2
                         : lead >> 4 == 0xE  ? 3
                         : lead >> 3 == 0x1E ? 4
                                             : 1;
    // A sequence cut off by the end of the text is counted byte by byte, so `i` never passes the
    // end.
    if (i + length > text.size())
      length = 1;
    // A four-byte sequence is a surrogate pair; everything else one unit.
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units * 2;
}

CredentialResult<CredentialEntry> credential_entry(std::string_view server_url,
                                                   std::string_view user) {
  if (user.size() > kMaxCredentialUserBytes) {
    return std::unexpected(
        CredentialError(CredentialError::Kind::kTooLong,
                        "user name is longer than the credential store's limit of 513 bytes"));
  }
  while (!server_url.empty() && server_url.back() == '/')
    server_url.remove_suffix(1);
  return CredentialEntry{std::string(server_url), std::string(user)};
}

// Built through credential_entry so that the user name limit holds here too.
CredentialResult<CredentialEntry> user_only_credential_entry(std::string_view user) {
  return credential_entry("", user);
}

CredentialResult<std::string> CredentialStore::read_secret(const CredentialEntry& entry) {
  return do_read(entry);
}

CredentialResult<void> CredentialStore::write_secret(const CredentialEntry& entry,
                                                     std::string_view secret) {
  // Checked before do_write, so a refused secret leaves the stored one in place. For ASCII text
  // the limit is 1280 characters.
  if (utf16_byte_length(secret) > kMaxCredentialSecretBytes) {
    return std::unexpected(CredentialError(
        CredentialError::Kind::kTooLong,
        "secret is longer than the credential store's limit of 2560 bytes in UTF-16"));
  }
  return do_write(entry, secret);
}

CredentialResult<void> CredentialStore::delete_credential(const CredentialEntry& entry) {
  return do_delete(entry);
}

std::unique_ptr<CredentialStore> make_memory_credential_store() {
  return std::make_unique<MemoryCredentialStore>();
}

}  // namespace quarvane::common
