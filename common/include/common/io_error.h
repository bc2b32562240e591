// IoError: the operating-system failure of one file or folder operation, kept
// as a value so callers can wrap it in their own error family.
#ifndef QUARVANE_COMMON_IO_ERROR_H_
#define QUARVANE_COMMON_IO_ERROR_H_

#include <expected>
#include <string>
#include <system_error>

namespace quarvane::common {

struct IoError {
  std::string context;  // what was being done, usually naming the path
  std::error_code code;

  // The operating system's own text, e.g. "No such file or directory".
  std::string detail() const { return code.message(); }
  // "context: detail", or only the detail when there is no context.
  std::string message() const { return context.empty() ? detail() : context + ": " + detail(); }
  static IoError from_errno(std::string context, int err) {
    return IoError{std::move(context), std::error_code(err, std::generic_category())};
  }
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_IO_ERROR_H_
