// The credential store on Linux: the freedesktop Secret Service through
// libsecret. Items are found by their attributes alone (service, server,
// username), so any program using the same three attributes shares them.
#include <libsecret/secret.h>

#include <string>

#include "common/credential_store.h"

namespace quarvane::common {

namespace {

// The schema is static because libsecret receives its address on every call. DONT_MATCH_NAME
// leaves the schema name out of searches, and the null attribute name ends the list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"org.quarvane.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Failures to reach D-Bus or the daemon mean there is no store to use at all;
// callers must say so rather than keep the token anywhere else.
CredentialError from_gerror(GError* error) {
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  std::string message = unreachable ? "no Secret Service reachable: " : "Secret Service error: ";
  message += error->message ? error->message : "unknown error";
  // The message was copied above, because this frees the text it came from.
  g_error_free(error);
  return CredentialError(
      unreachable ? CredentialError::Kind::kUnavailable : CredentialError::Kind::kPlatform,
      std::move(message));
}

CredentialError no_entry() {
  return CredentialError(CredentialError::Kind::kNoEntry, "no such entry in the credential store");
}

// Keeps no state of its own: each operation is one synchronous libsecret call, which blocks the
// calling thread until the service answers. The overrides are private, so callers come through the
// base class's public methods.
class SecretServiceStore final : public CredentialStore {
 private:
  CredentialResult<std::string> do_read(const CredentialEntry& entry) override {
    GError* error = nullptr;
    // The attributes are name and value pairs ended by a null pointer, and their names must match
    // the schema. kCredentialService.data() serves as a C string because it views a whole literal.
    gchar* secret = secret_password_lookup_sync(
        credential_schema(), nullptr, &error, "service", kCredentialService.data(), "server",
        entry.server.c_str(), "username", entry.user.c_str(), nullptr);
    if (error != nullptr)
      return std::unexpected(from_gerror(error));
    // A null result without an error means that nothing matched, so the order of these two checks
    // separates a missing entry from a failed lookup.
    if (secret == nullptr)
      return std::unexpected(no_entry());
    // Copied first, since secret_password_free wipes and releases libsecret's buffer.
    std::string result(secret);
    secret_password_free(secret);
    return result;
  }

  CredentialResult<void> do_write(const CredentialEntry& entry, std::string_view secret) override {
    // A string_view need not end in a null byte, and libsecret takes a C string, hence the copy.
    const std::string text(secret);
    // Given an explicit length, this also rejects embedded null bytes. Otherwise a secret of "ab",
    // a null byte and "cd" would be stored as just "ab".
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return std::unexpected(
          CredentialError(CredentialError::Kind::kPlatform, "secret is not valid UTF-8"));
    }
    // The label is what keyring tools show; nothing reads it back.
    const std::string label =
        entry.user + "." + std::string(kCredentialService) + " (" + entry.server + ")";
    GError* error = nullptr;
    // An item with the same three attributes is replaced, so writing twice under one key leaves
    // the later secret.
    const gboolean stored = secret_password_store_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
        &error, "service", kCredentialService.data(), "server", entry.server.c_str(), "username",
        entry.user.c_str(), nullptr);
    if (error != nullptr)
      return std::unexpected(from_gerror(error));
    // The call can report failure through its result alone, so both are checked before success is
    // returned.
    if (!stored) {
      return std::unexpected(
          CredentialError(CredentialError::Kind::kPlatform, "Secret Service refused the secret"));
    }
    return {};
  }

  CredentialResult<void> do_delete(const CredentialEntry& entry) override {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        credential_schema(), nullptr, &error, "service", kCredentialService.data(), "server",
        entry.server.c_str(), "username", entry.user.c_str(), nullptr);
    if (error != nullptr)
      return std::unexpected(from_gerror(error));
    // False without an error means that nothing was removed, so deleting the same entry twice
    // gives success and then kNoEntry.
    if (!removed)
      return std::unexpected(no_entry());
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace quarvane::common
