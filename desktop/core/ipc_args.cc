#include "desktop/core/ipc_args.h"

#include <cmath>

#include <fmt/format.h>

namespace quarvane::desktop {

namespace {

// A float always shows a decimal point or exponent, so 5.0 reads "5.0".
std::string float_text(double d) {
  if (!std::isfinite(d)) return d != d ? "NaN" : (d > 0 ? "inf" : "-inf");
  std::string text = fmt::format("{}", d);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string quoted(const std::string& text) {
  // JSON string escaping is the reader's: the text as it would be written.
  return IpcJson(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string describe_json_value(const IpcJson& v) {
  switch (v.type()) {
    case IpcJson::value_t::null: return "null";
    case IpcJson::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case IpcJson::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case IpcJson::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case IpcJson::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case IpcJson::value_t::string: return "string " + quoted(v.get<std::string>());
    case IpcJson::value_t::array: return "sequence";
    case IpcJson::value_t::object: return "map";
    case IpcJson::value_t::binary: return "byte array";
    case IpcJson::value_t::discarded: break;
  }
  return "value";
}

std::string invalid_type(const IpcJson& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value(const IpcJson& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace quarvane::desktop
