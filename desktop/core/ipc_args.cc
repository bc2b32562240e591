#include "desktop/core/ipc_args.h"

#include <set>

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

ParsedIpcText parse_ipc_text(std::string_view text) {
  struct Open {
    bool object = false;
    std::set<std::string, std::less<>> keys;
    std::string key;  // the latest, under which a nested value sits
  };
  std::vector<Open> open;
  ParsedIpcText out;
  auto note = [&](int, IpcJson::parse_event_t event, IpcJson& parsed) {
    switch (event) {
      case IpcJson::parse_event_t::object_start:
      case IpcJson::parse_event_t::array_start:
        open.push_back({event == IpcJson::parse_event_t::object_start, {}, {}});
        break;
      case IpcJson::parse_event_t::object_end:
      case IpcJson::parse_event_t::array_end:
        if (!open.empty())
          open.pop_back();
        break;
      case IpcJson::parse_event_t::key: {
        if (open.empty())
          break;
        std::string key = parsed.get<std::string>();
        if (!open.back().keys.insert(key).second && !out.repeated) {
          RepeatedKey repeated{{}, key};
          for (std::size_t i = 0; i + 1 < open.size(); ++i) {
            if (open[i].object)
              repeated.path.push_back(open[i].key);
          }
          out.repeated = std::move(repeated);
        }
        open.back().key = std::move(key);
        break;
      }
      case IpcJson::parse_event_t::value:
        break;
    }
    return true;
  };
  out.value = IpcJson::parse(text, note, /*allow_exceptions=*/false);
  return out;
}

std::optional<std::string> repeated_arg_text(const RepeatedKey& repeated,
                                             std::string_view command) {
  if (repeated.path.empty() || repeated.path.front() != "args")
    return std::nullopt;
  const std::string& argument = repeated.path.size() > 1 ? repeated.path[1] : repeated.key;
  return invalid_args_text(argument, command, "duplicate field `" + repeated.key + "`");
}

}  // namespace quarvane::desktop
