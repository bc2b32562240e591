// WorkspaceError: the one error family of the workspace library. Each program
// maps it into its own (the command line's CliError, the desktop's
// CommandError), so the texts users see stay each program's own; the texts
// carried here are the ones both programs already show after their prefix.
#ifndef QUARVANE_WORKSPACE_WORKSPACE_ERROR_H_
#define QUARVANE_WORKSPACE_WORKSPACE_ERROR_H_

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/io_error.h"

namespace quarvane::workspace {

class WorkspaceError {
 public:
  enum class Kind {
    kNotInWorkspace,  // no workspace configuration around the folder
    kIo,              // text: the operating system's, sometimes after "{path}: "
    kConfig,          // text: why a workspace configuration did not decode
    kInvalidPath,     // text: why a path from outside was refused
    kFillFailed,      // a caller's filler failed; its own error is the caller's to keep
  };

  static WorkspaceError not_in_workspace() { return {Kind::kNotInWorkspace, {}}; }
  static WorkspaceError io(const common::IoError& error) { return {Kind::kIo, error.detail()}; }
  static WorkspaceError io(std::error_code code) { return {Kind::kIo, code.message()}; }
  // "{path}: {system text}", for a file the user must be able to find.
  static WorkspaceError io(std::string_view path, std::error_code code) {
    return {Kind::kIo, std::string(path) + ": " + code.message()};
  }
  static WorkspaceError config(std::string text) { return {Kind::kConfig, std::move(text)}; }
  static WorkspaceError invalid_path(std::string text) {
    return {Kind::kInvalidPath, std::move(text)};
  }
  static WorkspaceError fill_failed() { return {Kind::kFillFailed, {}}; }

  Kind kind() const { return kind_; }
  // The carried text (empty for the kinds that carry nothing).
  const std::string& text() const { return text_; }

  friend bool operator==(const WorkspaceError&, const WorkspaceError&) = default;

 private:
  WorkspaceError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using WorkspaceResult = std::expected<T, WorkspaceError>;

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_WORKSPACE_ERROR_H_
