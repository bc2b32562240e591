// CommandError: the one error family of the desktop client's commands and of
// the routines they call. It has two outward forms: the display text, a
// sentence for people (web interface, log, events), and the error object, the
// JSON object with which a failed command answers the web interface, which
// branches on its `code` and shows its `error`.
//
// A plain value type; safe to copy and move between threads.
#ifndef QUARVANE_DESKTOP_NET_COMMAND_ERROR_H_
#define QUARVANE_DESKTOP_NET_COMMAND_ERROR_H_

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "json/value.h"

namespace quarvane::desktop {

class CommandError {
 public:
  // The fifteen variants, in their fixed order.
  enum class Kind {
    kNotAuthenticated,
    kAuthenticationFailed,
    kNetworkError,
    kServerError,
    kInvalidResponse,
    kFileError,
    kInvalidPath,
    kConfigError,
    kRepositoryNotFound,
    kLockError,
    kPermissionDenied,
    kInternalError,
    kOperationCancelled,
    kWorkspaceFolderMissing,
    kAccountReauthRequired,
  };

  static CommandError not_authenticated() { return {Kind::kNotAuthenticated, {}, {}}; }
  static CommandError authentication_failed(std::string m) {
    return {Kind::kAuthenticationFailed, std::move(m), {}};
  }
  static CommandError network_error(std::string m) {
    return {Kind::kNetworkError, std::move(m), {}};
  }
  static CommandError server_error(std::string m) { return {Kind::kServerError, std::move(m), {}}; }
  static CommandError invalid_response(std::string m) {
    return {Kind::kInvalidResponse, std::move(m), {}};
  }
  static CommandError file_error(std::string m) { return {Kind::kFileError, std::move(m), {}}; }
  static CommandError invalid_path(std::string m) { return {Kind::kInvalidPath, std::move(m), {}}; }
  static CommandError config_error(std::string m) { return {Kind::kConfigError, std::move(m), {}}; }
  static CommandError repository_not_found(std::string m) {
    return {Kind::kRepositoryNotFound, std::move(m), {}};
  }
  static CommandError lock_error(std::string m) { return {Kind::kLockError, std::move(m), {}}; }
  static CommandError permission_denied(std::string m) {
    return {Kind::kPermissionDenied, std::move(m), {}};
  }
  static CommandError internal_error(std::string m) {
    return {Kind::kInternalError, std::move(m), {}};
  }
  static CommandError operation_cancelled(std::string m) {
    return {Kind::kOperationCancelled, std::move(m), {}};
  }
  static CommandError workspace_folder_missing(std::string m) {
    return {Kind::kWorkspaceFolderMissing, std::move(m), {}};
  }
  static CommandError account_reauth_required(std::string server_url, std::string username) {
    return {Kind::kAccountReauthRequired, std::move(server_url), std::move(username)};
  }

  // A file-system or other input/output failure: FileError carrying the
  // operating system's own text.
  static CommandError from_io(const common::IoError& error) { return file_error(error.detail()); }

  Kind kind() const { return kind_; }
  // The carried message of variants 1 to 13 (empty for NotAuthenticated).
  // For AccountReauthRequired use server_url() and username().
  const std::string& message() const { return first_; }
  const std::string& server_url() const { return first_; }
  const std::string& username() const { return second_; }

  // "Not authenticated", "Network error: {}", …, "Account '{}' on {} must
  // sign in again" (user name, then server URL). The message is inserted
  // unchanged.
  std::string display_text() const;
  // "NOT_AUTHENTICATED", "AUTH_FAILED", …; OperationCancelled is "CANCELLED".
  std::string_view code() const;
  // The variant's name, as in "NetworkError".
  std::string_view variant_name() const;
  // The form written where an error is logged as a value:
  // `NotAuthenticated`, `NetworkError("timed out")`,
  // `AccountReauthRequired { server_url: "…", username: "…" }`.
  std::string debug_string() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;

 private:
  CommandError(Kind kind, std::string first, std::string second)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind_;
  std::string first_;   // message, or server_url for AccountReauthRequired
  std::string second_;  // username for AccountReauthRequired
};

template <class T>
using CommandResult = std::expected<T, CommandError>;

// The error object the web interface receives: `error` (display text) and
// `code`, plus `server_url` and `username` for AccountReauthRequired. The
// object's members are kept ordered by key, so its text lists `code` first.
// Should building the object fail, the result is a bare JSON string holding
// the text of that failure.
json::JsonValue command_error_to_json(CommandError error);

// The message of a NetworkError made from an HTTP client failure: the
// client's own text, then ": " and the text of each underlying cause in turn.
std::string join_error_chain(std::string_view text, std::span<const std::string> causes);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_COMMAND_ERROR_H_
