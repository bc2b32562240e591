// Decoding one IPC argument from the call's JSON payload into a C++ type,
// with the shell's failure texts:
//
//   invalid args `{key}` for command `{command}`: {decoder's message}
//   ... : command {command} missing required key {key}
//
// The decoder's messages are the JSON reader's ("invalid type: string \"x\",
// expected a boolean", "invalid value: integer `-1`, expected u32"); values
// are described by the reader's own describers.
// std::optional<T> parameters take no value when the key is absent or null.
//
// Supported types: std::string, bool, std::int32_t, std::int64_t,
// std::uint32_t, std::uint64_t, std::vector<T> of those (bytes are
// std::vector<std::uint8_t>), IpcJson (any value), std::optional of each, and
// any type with a specialisation of IpcArg<T> (records).
#ifndef QUARVANE_DESKTOP_CORE_IPC_ARGS_H_
#define QUARVANE_DESKTOP_CORE_IPC_ARGS_H_

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvane::desktop {

// The payload and result value type of the IPC layer: objects keep their
// members in insertion order, so records come out in declaration order.
using IpcJson = nlohmann::ordered_json;

// How the reader names a value it met: "null", "boolean `true`", "integer
// `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const IpcJson& value);

std::string invalid_type(const IpcJson& found, std::string_view expected);
std::string invalid_value(const IpcJson& found, std::string_view expected);

// Decoder of one argument type. Specialise for records:
//   template <> struct IpcArg<MyRecord> {
//     static std::expected<MyRecord, std::string> decode(const IpcJson& v);
//   };
template <typename T, typename = void>
struct IpcArg;

template <>
struct IpcArg<std::string> {
  static std::expected<std::string, std::string> decode(const IpcJson& v) {
    if (!v.is_string())
      return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct IpcArg<bool> {
  static std::expected<bool, std::string> decode(const IpcJson& v) {
    if (!v.is_boolean())
      return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct IpcArg<IpcJson> {
  static std::expected<IpcJson, std::string> decode(const IpcJson& v) { return v; }
};

template <typename Int>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<Int, std::int32_t>)
    return "i32";
  if constexpr (std::is_same_v<Int, std::int64_t>)
    return "i64";
  if constexpr (std::is_same_v<Int, std::uint32_t>)
    return "u32";
  if constexpr (std::is_same_v<Int, std::uint64_t>)
    return "u64";
  if constexpr (std::is_same_v<Int, std::uint8_t>)
    return "u8";
  if constexpr (std::is_same_v<Int, std::int16_t>)
    return "i16";
  if constexpr (std::is_same_v<Int, std::uint16_t>)
    return "u16";
  return "integer";
}

template <typename Int>
struct IpcArg<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static std::expected<Int, std::string> decode(const IpcJson& v) {
    constexpr auto kName = integer_name<Int>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        return std::unexpected(invalid_value(v, kName));
      }
      return static_cast<Int>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<Int>) {
        if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<Int>::max()) {
          return std::unexpected(invalid_value(v, kName));
        }
        return static_cast<Int>(i);
      } else {
        if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
          return std::unexpected(invalid_value(v, kName));
        }
        return static_cast<Int>(i);
      }
    }
    return std::unexpected(invalid_type(v, kName));
  }
};

template <typename T>
struct IpcArg<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> decode(const IpcJson& v) {
    if (!v.is_array())
      return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto one = IpcArg<T>::decode(element);
      if (!one)
        return std::unexpected(std::move(one.error()));
      out.push_back(std::move(*one));
    }
    return out;
  }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);

// A key given twice in one object of a call's text: the keys that lead to
// that object (outermost first; array elements add none) and the key.
struct RepeatedKey {
  std::vector<std::string> path;
  std::string key;
};
struct ParsedIpcText {
  IpcJson value;  // discarded when the text is not JSON; a repeated key keeps its later value
  std::optional<RepeatedKey> repeated;  // the first one met
};
// Parses the text of one call as a host receives it ({"cmd", "args", ...}).
// A call that repeats a key is refused by the host before it is dispatched,
// as a record refuses a field given twice: which value was meant is unknown.
ParsedIpcText parse_ipc_text(std::string_view text);
// The refusal of such a call when the key is repeated inside `args`:
// "invalid args `{argument}` for command `{command}`: duplicate field
// `{key}`". Nothing when it is repeated in the call's own envelope.
std::optional<std::string> repeated_arg_text(const RepeatedKey& repeated, std::string_view command);

// Reads the argument `key` of `command` from `payload` (normally an object;
// anything else counts as having no keys).
template <typename T>
std::expected<T, std::string> decode_arg(const IpcJson& payload, std::string_view key,
                                         std::string_view command) {
  const IpcJson* value = nullptr;
  if (payload.is_object()) {
    auto it = payload.find(key);
    if (it != payload.end())
      value = &*it;
  }
  if constexpr (IsOptional<T>::value) {
    if (value == nullptr || value->is_null())
      return T{};
    auto inner = IpcArg<typename T::value_type>::decode(*value);
    if (!inner)
      return std::unexpected(invalid_args_text(key, command, inner.error()));
    return T(std::move(*inner));
  } else {
    if (value == nullptr) {
      return std::unexpected(invalid_args_text(
          key, command,
          "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    auto decoded = IpcArg<T>::decode(*value);
    if (!decoded)
      return std::unexpected(invalid_args_text(key, command, decoded.error()));
    return decoded;
  }
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_IPC_ARGS_H_
