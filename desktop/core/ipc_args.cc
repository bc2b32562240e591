#include "desktop/core/ipc_args.h"

#include <fmt/format.h>

#include "json/reader.h"

namespace quarvane::desktop {

std::string describe_json_value(const IpcJson& v) {
  switch (v.type()) {
    case IpcJson::value_t::null:
      return "null";
    case IpcJson::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case IpcJson::value_t::number_integer: {
      json::JsonNumber n;
      n.kind = json::JsonNumber::Kind::kSigned;
      n.i = v.get<std::int64_t>();
      if (n.i >= 0) {
        n.kind = json::JsonNumber::Kind::kUnsigned;
        n.u = static_cast<std::uint64_t>(n.i);
      }
      return json::JsonReader::describe_number(n);
    }
    case IpcJson::value_t::number_unsigned: {
      json::JsonNumber n;
      n.u = v.get<std::uint64_t>();
      return json::JsonReader::describe_number(n);
    }
    case IpcJson::value_t::number_float: {
      json::JsonNumber n;
      n.kind = json::JsonNumber::Kind::kFloat;
      n.f = v.get<double>();
      return json::JsonReader::describe_number(n);
    }
    case IpcJson::value_t::string:
      return json::JsonReader::describe_string(v.get_ref<const std::string&>());
    case IpcJson::value_t::array:
      return "sequence";
    case IpcJson::value_t::object:
      return "map";
    case IpcJson::value_t::binary:
      return "byte array";
    case IpcJson::value_t::discarded:
      break;
  }
  return "value";
}

std::string invalid_type(const IpcJson& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value(const IpcJson& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace quarvane::desktop
