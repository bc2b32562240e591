// The credential store: where both programs keep session tokens. On Windows
// this is the Credential Manager; here it is the Secret Service (libsecret).
//
// An entry is keyed by the server AND the user name, so one user name on two
// servers gives two entries and a workspace never receives another server's
// token. Entries carry the service name "quarvane" and one attribute for each
// part of the key; both programs use this one form.
//
// A store never falls back to a file: when no Secret Service is reachable the
// operations fail with kUnavailable and the caller reports it.
//
// Implementations are safe to call from several threads at once.
#ifndef QUARVANE_COMMON_CREDENTIAL_STORE_H_
#define QUARVANE_COMMON_CREDENTIAL_STORE_H_

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quarvane::common {

inline constexpr std::string_view kCredentialService = "quarvane";
// The Credential Manager's limits, kept so an entry one program can write the
// other can always read: user name in UTF-8 bytes, secret in UTF-16 bytes.
inline constexpr std::size_t kMaxCredentialUserBytes = 513;
inline constexpr std::size_t kMaxCredentialSecretBytes = 2560;

class CredentialError {
 public:
  enum class Kind {
    kNoEntry,      // nothing is stored under this key: a normal answer
    kTooLong,      // a user name or secret beyond the limits above
    kUnavailable,  // no Secret Service reachable (no D-Bus session, no daemon)
    kPlatform,     // any other failure of the store
  };
  CredentialError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// The key of one entry. `server` is the server URL without trailing "/"
// (credential_entry normalises it); `user` the user name as the server spells it.
struct CredentialEntry {
  std::string server;
  std::string user;
};

// Checks the user-name limit and normalises the server URL. Touches no store.
CredentialResult<CredentialEntry> credential_entry(std::string_view server_url,
                                                   std::string_view user);

// The entry of the form earlier installations kept, one token per user name
// whatever the server (an entry with an empty server). Nothing writes it any
// more: its token is moved under the one account it can belong to, and the
// old entry deleted.
CredentialResult<CredentialEntry> user_only_credential_entry(std::string_view user);

// Bytes `text` takes in UTF-16 (invalid UTF-8 counts one code unit per byte).
std::size_t utf16_byte_length(std::string_view text);

class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  virtual ~CredentialStore() = default;

  // The stored secret, or kNoEntry when there is none.
  CredentialResult<std::string> read_secret(const CredentialEntry& entry);
  // Replaces the secret. A secret longer than kMaxCredentialSecretBytes in
  // UTF-16 fails with kTooLong and nothing is written.
  CredentialResult<void> write_secret(const CredentialEntry& entry, std::string_view secret);
  // Removes the entry; kNoEntry when there was none.
  CredentialResult<void> delete_credential(const CredentialEntry& entry);

 private:
  // The limits are checked once, above, for every implementation.
  virtual CredentialResult<std::string> do_read(const CredentialEntry& entry) = 0;
  virtual CredentialResult<void> do_write(const CredentialEntry& entry,
                                          std::string_view secret) = 0;
  virtual CredentialResult<void> do_delete(const CredentialEntry& entry) = 0;
};

// The operating system's store (the Secret Service here). Never fails to
// build: reachability is only known, and reported, per operation.
std::unique_ptr<CredentialStore> make_system_credential_store();

// An in-memory store with the same limits and errors, for tests.
std::unique_ptr<CredentialStore> make_memory_credential_store();

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_CREDENTIAL_STORE_H_
