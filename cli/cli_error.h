// CliError: the command-line client's one error family. Every fallible
// operation of the client returns its result or a CliError; the dispatcher
// prints "Error: " + message() and exits with status 1.
#ifndef QUARVANE_CLI_CLI_ERROR_H_
#define QUARVANE_CLI_CLI_ERROR_H_

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "common/io_error.h"
#include "workspace/workspace_error.h"

namespace quarvane::cli {

class CliError {
 public:
  // Declared in this order; callers branch on kind(), people read message().
  enum class Kind { kServer, kNotAuthenticated, kNotInWorkspace, kIo, kHttp, kConfig, kOther };

  static CliError server(std::string text) { return {Kind::kServer, std::move(text)}; }
  static CliError not_authenticated() { return {Kind::kNotAuthenticated, {}}; }
  static CliError not_in_workspace() { return {Kind::kNotInWorkspace, {}}; }
  // The operating system's own text is what the user sees after "IO error: ".
  static CliError io(const common::IoError& error) { return {Kind::kIo, error.detail()}; }
  static CliError io(std::error_code code) { return {Kind::kIo, code.message()}; }
  // For failures the user must be able to place: "{path}: {system text}".
  static CliError io(std::string_view path, std::error_code code) {
    return {Kind::kIo, std::string(path) + ": " + code.message()};
  }
  static CliError http(std::string text) { return {Kind::kHttp, std::move(text)}; }
  static CliError config(std::string text) { return {Kind::kConfig, std::move(text)}; }
  static CliError other(std::string text) { return {Kind::kOther, std::move(text)}; }
  // The workspace library's errors carry the texts the command line shows
  // after its own prefixes. A failed filler's own error is its caller's to
  // return; this mapping of it is only a fallback.
  static CliError from(const workspace::WorkspaceError& error) {
    using WKind = workspace::WorkspaceError::Kind;
    switch (error.kind()) {
      case WKind::kNotInWorkspace:
        return not_in_workspace();
      case WKind::kIo:
        return {Kind::kIo, error.text()};
      case WKind::kConfig:
        return config(error.text());
      case WKind::kInvalidPath:
        return other(error.text());
      case WKind::kFillFailed:
        break;
    }
    return io(std::make_error_code(std::errc::io_error));
  }

  Kind kind() const { return kind_; }
  // The carried text (empty for the variants that carry nothing).
  const std::string& text() const { return text_; }

  std::string message() const {
    switch (kind_) {
      case Kind::kServer:
        return "Server error: " + text_;
      case Kind::kNotAuthenticated:
        return "Not authenticated. Run `quarvane login` first.";
      case Kind::kNotInWorkspace:
        return "Not in a Quarvane workspace. Run `quarvane clone` first.";
      case Kind::kIo:
        return "IO error: " + text_;
      case Kind::kHttp:
        return "HTTP error: " + text_;
      case Kind::kConfig:
        return "Config error: " + text_;
      case Kind::kOther:
        return text_;
    }
    return text_;
  }

 private:
  CliError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using CliResult = std::expected<T, CliError>;

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_CLI_ERROR_H_
