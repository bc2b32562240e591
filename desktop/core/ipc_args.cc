/*
 * Finds the arguments of a call in its JSON text without decoding them, and looks for keys given
 * twice. IpcArgs walks the top level once when built and remembers offsets, from which find later
 * cuts out a value's text. The search for repeated keys is a separate walk through every depth;
 * its result goes to repeated_arg_text, which words the refusal.
 */
#include "desktop/core/ipc_args.h"

#include <set>

#include <fmt/format.h>

namespace quarvane::desktop {

IpcArgs::IpcArgs(std::string json) : json_(std::move(json)) {
  // A failure halfway leaves the members read so far in the list. They are dropped, so malformed
  // text such as {"a":1,} yields no members rather than some.
  if (!index_members())
    members_.clear();
}

// Each value is skipped over, never decoded, and kept as offsets into the text.
bool IpcArgs::index_members() {
  json::JsonReader reader(json_);
  if (reader.peek() != '{' || !reader.enter())
    return false;
  bool first = true;
  std::string_view key;
  while (true) {
    const json::Step step = reader.next_key(first, key);
    if (step == json::Step::kFailed)
      return false;
    if (step == json::Step::kEnd)
      break;
    Member member{std::string(key)};
    if (!reader.read_colon())
      return false;
    // Moves past white space, so the recorded range starts at the value's first character.
    reader.peek();
    member.begin = reader.offset();
    if (!reader.skip_value())
      return false;
    member.end = reader.offset();
    members_.push_back(std::move(member));
  }
  if (!reader.end_object())
    return false;
  reader.leave();
  // Fails when more text follows the object, so {"a":1} {} counts as malformed too.
  return reader.finish();
}

std::optional<std::string_view> IpcArgs::find(std::string_view key) const {
  // From the back: the later of two equal keys wins.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key)
      return std::string_view(json_).substr(it->begin, it->end - it->begin);
  }
  return std::nullopt;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

namespace {

// Walks the value at the reader, noting the first key an object repeats;
// false when the text is not JSON.
bool find_repeated_key(json::JsonReader& reader, std::vector<std::string>& path,
                       std::optional<RepeatedKey>& found) {
  const int c = reader.peek();
  if (c != '{' && c != '[')
    return reader.skip_value();
  if (!reader.enter())
    return false;
  const bool is_object = c == '{';
  std::set<std::string, std::less<>> keys;
  bool first = true;
  std::string_view key;
  while (true) {
    const json::Step step = is_object ? reader.next_key(first, key) : reader.next_element(first);
    if (step == json::Step::kFailed)
      return false;
    if (step == json::Step::kEnd)
      break;
    if (!is_object) {
      if (!find_repeated_key(reader, path, found))
        return false;
      continue;
    }
    std::string name(key);
    // Once a repeat is found the names are no longer collected, but the walk goes on to the end,
    // because the result counts only if the whole text is JSON.
    if (!found && !keys.insert(name).second)
      found = RepeatedKey{path, name};
    if (!reader.read_colon())
      return false;
    // The path holds the keys down to the object being read, so the name is added just for the
    // walk of its value and taken off again even when that fails.
    path.push_back(std::move(name));
    const bool ok = find_repeated_key(reader, path, found);
    path.pop_back();
    if (!ok)
      return false;
  }
  if (!(is_object ? reader.end_object() : reader.end_array()))
    return false;
  reader.leave();
  return true;
}

}  // namespace

std::optional<RepeatedKey> first_repeated_key(std::string_view text) {
  // Deeper than any call's arguments, shallow enough for the walk's stack.
  json::JsonReader reader(text, json::ReaderOptions{.max_depth = 1024});
  std::vector<std::string> path;
  std::optional<RepeatedKey> found;
  if (!find_repeated_key(reader, path, found) || !reader.finish())
    return std::nullopt;
  return found;
}

std::optional<std::string> repeated_arg_text(const RepeatedKey& repeated,
                                             std::string_view command) {
  if (repeated.path.empty() || repeated.path.front() != "args")
    return std::nullopt;
  // In {"args":{"b":{"x":1,"x":2}}} the path is args, b and the refusal names `b`. For
  // {"args":{"a":1,"a":1}} the path is args alone, so the repeated key is itself the argument.
  const std::string& argument = repeated.path.size() > 1 ? repeated.path[1] : repeated.key;
  return invalid_args_text(argument, command, "duplicate field `" + repeated.key + "`");
}

}  // namespace quarvane::desktop
