// ServerReply<T>: the envelope of a 2xx reply as the server commands read it.
// Beside `success` (required boolean) and `data` (absent or null: none) it
// keeps the `error` text a failed envelope may carry, because a reply that
// says `success` false has failed whatever its status: reported_failure
// turns it into the ServerError the user sees.
//
// `error` is kept only when it is a string; any other value is skipped, so a
// successful reply is never refused over a key it need not have.
#ifndef QUARVANE_DESKTOP_API_SERVER_REPLY_H_
#define QUARVANE_DESKTOP_API_SERVER_REPLY_H_

#include <optional>
#include <string>

#include "desktop/net/command_error.h"
#include "json/json.h"

namespace quarvane::desktop {

// A text when the value is a string, else nothing (the value is skipped).
struct TextIfString {
  std::optional<std::string> text;
};

// Any value, skipped without being kept: the `data` of a command whose
// result is dropped.
struct SkippedValue {};

template <class T>
struct ServerReply {
  bool success = false;
  std::optional<T> data;
  TextIfString error;
};

// The failure a `success` false reply stands for: ServerError with its
// `error` text, else "The server reported a failure (success: false)".
template <class T>
std::optional<CommandError> reported_failure(const ServerReply<T>& reply) {
  if (reply.success)
    return std::nullopt;
  return CommandError::server_error(
      reply.error.text.value_or("The server reported a failure (success: false)"));
}

}  // namespace quarvane::desktop

namespace quarvane::json {

template <>
struct JsonCodec<desktop::TextIfString> {
  static bool decode(JsonReader& reader, desktop::TextIfString& out) {
    if (reader.peek() != '"')
      return reader.skip_value();
    std::string text;
    if (!JsonCodec<std::string>::decode(reader, text))
      return false;
    out.text = std::move(text);
    return true;
  }
  static void encode(JsonWriter& writer, const desktop::TextIfString& value) {
    JsonCodec<std::optional<std::string>>::encode(writer, value.text);
  }
};

template <>
struct JsonCodec<desktop::SkippedValue> {
  static bool decode(JsonReader& reader, desktop::SkippedValue&) { return reader.skip_value(); }
  static void encode(JsonWriter& writer, const desktop::SkippedValue&) { writer.null(); }
};

}  // namespace quarvane::json

namespace quarvane::desktop {

template <class T>
constexpr auto quarvane_json_record(const ServerReply<T>*) {
  using Self = ServerReply<T>;
  return json::describe_record<Self>("ApiDataResponse", QUARVANE_JSON_FIELD(success),
                                     QUARVANE_JSON_FIELD(data), QUARVANE_JSON_DEFAULTED(error));
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_SERVER_REPLY_H_
