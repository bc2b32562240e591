// JsonError: why a JSON text could not be read into the value asked for, with
// the place where the reader stopped. Callers wrap it in their own error family
// (the command-line client's CliError, the desktop client's CommandError).
#ifndef QUARVANE_JSON_JSON_ERROR_H_
#define QUARVANE_JSON_JSON_ERROR_H_

#include <cstddef>
#include <expected>
#include <string>

namespace quarvane::json {

enum class JsonErrorKind {
  kSyntax,  // not well-formed JSON (or nested too deeply)
  kEof,     // the text ended inside a value
  kData,    // well-formed, but not the shape asked for (missing field, wrong type, ...)
};

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::kSyntax;
  std::string message;  // e.g. "missing field `id`"
  // Line counted from 1; column is the number of bytes read on that line.
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}": the text every decode error
  // reaches the user with.
  std::string text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_JSON_ERROR_H_
