/*
 * Turns an error into its texts for people, for the log and for the web interface. The fixed parts
 * come from one table with a row for each kind, and the carried strings are added to them. Two
 * kinds stand apart in the switches: NotAuthenticated carries no message, and
 * AccountReauthRequired carries two strings instead of one.
 */
#include "desktop/net/command_error.h"

#include <exception>

#include "common/debug_quoted.h"

namespace quarvane::desktop {
namespace {

struct VariantText {
  std::string_view name;
  std::string_view prefix;  // display text before the carried message
  std::string_view code;
};

// Indexed by Kind; AccountReauthRequired builds its text separately.
constexpr VariantText kVariants[] = {
    {"NotAuthenticated", "Not authenticated", "NOT_AUTHENTICATED"},
    {"AuthenticationFailed", "Authentication failed: ", "AUTH_FAILED"},
    {"NetworkError", "Network error: ", "NETWORK_ERROR"},
    {"ServerError", "Server error: ", "SERVER_ERROR"},
    {"InvalidResponse", "Invalid response: ", "INVALID_RESPONSE"},
    {"FileError", "File error: ", "FILE_ERROR"},
    {"InvalidPath", "Invalid path: ", "INVALID_PATH"},
    {"ConfigError", "Configuration error: ", "CONFIG_ERROR"},
    {"RepositoryNotFound", "Repository not found: ", "REPO_NOT_FOUND"},
    {"LockError", "Lock error: ", "LOCK_ERROR"},
    {"PermissionDenied", "Permission denied: ", "PERMISSION_DENIED"},
    {"InternalError", "Internal error: ", "INTERNAL_ERROR"},
    {"OperationCancelled", "Operation cancelled: ", "CANCELLED"},
    {"WorkspaceFolderMissing", "Workspace folder is missing: ", "WORKSPACE_FOLDER_MISSING"},
    {"AccountReauthRequired", "", "ACCOUNT_REAUTH_REQUIRED"},
};

// There is no range check: the rows must follow the order of Kind, one for each. A kind added to
// the enum alone would shift the texts of those after it and make the last one read past the
// table.
const VariantText& variant(CommandError::Kind kind) {
  return kVariants[static_cast<int>(kind)];
}

}  // namespace

std::string CommandError::display_text() const {
  switch (kind_) {
    case Kind::kNotAuthenticated:
      return std::string(variant(kind_).prefix);
    case Kind::kAccountReauthRequired:
      return "Account '" + second_ + "' on " + first_ + " must sign in again";
    default:
      return std::string(variant(kind_).prefix) + first_;
  }
}

std::string_view CommandError::code() const {
  return variant(kind_).code;
}

std::string_view CommandError::variant_name() const {
  return variant(kind_).name;
}

// Carried strings are quoted here, unlike in the display text, so the end of a message stays
// visible in a log line.
std::string CommandError::debug_string() const {
  std::string name(variant_name());
  switch (kind_) {
    case Kind::kNotAuthenticated:
      return name;
    case Kind::kAccountReauthRequired:
      return name + " { server_url: " + common::debug_quoted(first_) +
             ", username: " + common::debug_quoted(second_) + " }";
    default:
      return name + "(" + common::debug_quoted(first_) + ")";
  }
}

json::JsonValue command_error_to_json(CommandError error) {
  try {
    json::JsonValue object = json::JsonValue::Object();
    object.set("error", error.display_text());
    object.set("code", std::string(error.code()));
    // The kind must be checked first: server_url() and message() read the same string, so for
    // other kinds the message would go out as a server address.
    if (error.kind() == CommandError::Kind::kAccountReauthRequired) {
      object.set("server_url", error.server_url());
      object.set("username", error.username());
    }
    return object;
  } catch (const std::exception& e) {
    // Only a failure to allocate gets here; the caller still answers once.
    return json::JsonValue(std::string(e.what()));
  }
}

// "send failed" with the causes "connect" and "refused" gives "send failed: connect: refused".
// Without causes the text stays as it is, and a repeated cause is not dropped.
std::string join_error_chain(std::string_view text, std::span<const std::string> causes) {
  std::string out(text);
  for (const std::string& cause : causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

}  // namespace quarvane::desktop
