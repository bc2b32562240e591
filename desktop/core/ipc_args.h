// The arguments of one IPC call, and how each is decoded into a C++ type.
//
// A call carries its arguments as the JSON text of one object whose keys are
// the command's parameter names in camel case. The command's first step
// indexes that object (IpcArgs); each declared argument is then decoded from
// the text of its member's value by the json/ codecs, so every type with a
// JsonCodec is an argument type without a decoder of its own: text,
// booleans, the integer widths, lists (bytes are std::vector<std::uint8_t>),
// std::optional of each, any JSON value (json::JsonValue), and records
// declared with QUARVANE_JSON_RECORD (object or array form, a key given
// twice refused, as every record is read; a record the web interface passes
// is marked QUARVANE_IPC_RECORD_ARGUMENT, so its array form has exactly one
// element per field).
//
// A failure answers with the shell's text:
//
//   invalid args `{key}` for command `{command}`: {decoder's message}
//   ... : command {command} missing required key {key}
//
// The decoder's message is the JSON reader's, without its position
// ("invalid type: string \"x\", expected a boolean", "invalid value:
// integer `-1`, expected u32", "missing field `path`"). An std::optional<T>
// argument takes no value when its key is absent or null; keys that no
// argument names are never looked at.
#ifndef QUARVANE_DESKTOP_CORE_IPC_ARGS_H_
#define QUARVANE_DESKTOP_CORE_IPC_ARGS_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/shape.h"

namespace quarvane::desktop {

// The argument object of one call: its JSON text and where the value of each
// of its members lies in it. A key given twice keeps its later value; a
// payload that is not an object has no members. A plain value; read-only use
// is safe from any thread.
class IpcArgs {
 public:
  // Indexes `json`. REQUIRES: well-formed JSON text, as the hosts hand over
  // what they have parsed (malformed text counts as having no members).
  explicit IpcArgs(std::string json = "{}");

  // The text of the value of member `key`, without the white space around
  // it; nothing when the object has no such member. Valid while this lives.
  std::optional<std::string_view> find(std::string_view key) const;

  const std::string& json() const { return json_; }

 private:
  bool index_members();

  struct Member {
    std::string key;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::string json_;
  std::vector<Member> members_;
};

// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);

// A key given twice in one object of a call's text: the keys that lead to
// that object (outermost first; array elements add none) and the key.
struct RepeatedKey {
  std::vector<std::string> path;
  std::string key;
};
// The first key given twice in any object of `text` (a call as a host
// receives it, {"cmd", "args", ...}), in reading order; nothing when none is
// or the text is not JSON. A call that repeats a key is refused by the host
// before it is dispatched, as a record refuses a field given twice: which
// value was meant is unknown.
std::optional<RepeatedKey> first_repeated_key(std::string_view text);
// The refusal of such a call when the key is repeated inside `args`:
// "invalid args `{argument}` for command `{command}`: duplicate field
// `{key}`". Nothing when it is repeated in the call's own envelope.
std::optional<std::string> repeated_arg_text(const RepeatedKey& repeated, std::string_view command);

// Decodes the argument `key` of `command` as a T, with the texts above.
// REQUIRES: T is default-constructible and has a JsonCodec.
template <typename T>
std::expected<T, std::string> decode_arg(const IpcArgs& args, std::string_view key,
                                         std::string_view command) {
  std::optional<std::string_view> value = args.find(key);
  if (!value) {
    if constexpr (json::kIsOptional<T>) {
      return T{};
    } else {
      return std::unexpected(invalid_args_text(
          key, command,
          "command " + std::string(command) + " missing required key " + std::string(key)));
    }
  }
  json::JsonResult<T> decoded = json::decode_json<T>(*value);
  if (!decoded)
    return std::unexpected(invalid_args_text(key, command, decoded.error().message));
  return std::move(*decoded);
}

// The codec of a record the web interface passes as an argument: the object
// form as every record is read, the array form with exactly one element per
// field (any other count fails with "invalid length {n}, expected struct
// {Name} with {N} elements"), whatever the fields' marks. Use it through
// QUARVANE_IPC_RECORD_ARGUMENT after the record's declaration.
template <json::DescribedRecord T>
struct IpcRecordArgumentCodec {
  using Record = json::RecordCodec<T>;

  static bool decode(json::JsonReader& reader, T& out) {
    if (reader.peek() != '[')
      return Record::decode(reader, out);
    if (!reader.enter())
      return false;
    std::size_t count = 0;
    bool first = true;
    bool ok = true;
    while (ok) {
      const json::Step step = reader.next_element(first);
      if (step == json::Step::kEnd)
        break;
      ok = step == json::Step::kItem &&
           (count < Record::kCount ? Record::kDecoders[count](reader, out) : reader.skip_value());
      ++count;
    }
    if (ok && count != Record::kCount) {
      ok = reader.fail_data("invalid length " + std::to_string(count) + ", expected " +
                            json::record_array_name<T>());
    }
    if (ok) {
      ok = reader.end_array();
    } else {
      reader.close_after_failure(false);
    }
    reader.leave();
    return ok;
  }
  static void encode(json::JsonWriter& writer, const T& value) { Record::encode(writer, value); }
  static json::JsonValue shape() { return json::shape_of<Record>(); }
};

}  // namespace quarvane::desktop

// Makes `Type` (a record declared with QUARVANE_JSON_RECORD) read and written
// by IpcRecordArgumentCodec wherever it appears, a list's elements included.
// Use it at namespace scope, outside any namespace.
#define QUARVANE_IPC_RECORD_ARGUMENT(Type) \
  template <>                              \
  struct quarvane::json::JsonCodec<Type> : quarvane::desktop::IpcRecordArgumentCodec<Type> {}

#endif  // QUARVANE_DESKTOP_CORE_IPC_ARGS_H_
