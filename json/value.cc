/*
 * Reads JSON text into a tree of JsonValue, looks members up in it and writes it back as text. An
 * object has one of two forms, sorted by key or in order of first appearance, and in both a
 * repeated key keeps its last value. One recursive reader serves both forms; its template argument
 * decides how members are collected and so which form every object in the tree takes. Code that
 * handles objects has to try both forms, since as_object() is null for an ordered one. The parse
 * functions also call finish(), so text left after the value is an error.
 */
#include "json/value.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace quarvane::json {

// Both constructors resolve repeated keys at once, and set() looks before it appends, so a key
// occurs at most once in members_ from here on.
OrderedObject::OrderedObject(std::initializer_list<Member> members) : members_(members) {
  keep_later_duplicates();
}

OrderedObject::OrderedObject(std::vector<Member> members) : members_(std::move(members)) {
  keep_later_duplicates();
}

// An existing key keeps its place and only its value changes. The returned reference points into
// the vector, so a later set() that appends can invalidate it.
JsonValue& OrderedObject::set(std::string key, JsonValue value) {
  if (JsonValue* existing = find(key))
    return *existing = std::move(value);
  return members_.emplace_back(std::move(key), std::move(value)).second;
}

// A linear scan, as members_ is in insertion order and not sorted. The first match is the only
// one.
const JsonValue* OrderedObject::find(std::string_view key) const {
  for (const Member& member : members_) {
    if (member.first == key)
      return &member.second;
  }
  return nullptr;
}

JsonValue* OrderedObject::find(std::string_view key) {
  // Casting const away is sound because this overload runs only on an object that is not const.
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

// Each key's first member takes the value of its last one and the others go,
// keeping the order of first appearance. A text can repeat keys at will, so
// large objects are resolved by sorting rather than by pairwise comparison.
void OrderedObject::keep_later_duplicates() {
  const std::size_t count = members_.size();
  if (count < 2)
    return;
  // Marks are kept by original index and the members stay put until the end, so indices remain
  // valid while duplicates are being found.
  std::vector<bool> drop(count, false);
  bool any = false;
  if (count <= 16) {
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // Dropped members are skipped, so a match is the key's first appearance. For b:1, a:2, b:3
        // the member at 2 matches the one at 0, which takes the 3, and index 2 is dropped.
        if (!drop[j] && members_[j].first == members_[i].first) {
          members_[j].second = std::move(members_[i].second);
          drop[i] = any = true;
          break;
        }
      }
    }
  } else {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort must be stable: equal keys then stay in text order, so a run's first index is the
    // first appearance and its last index holds the value to keep.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
      return members_[a].first < members_[b].first;
    });
    // Each pass handles one run of equal keys. Keys b, a, b sort to the order 1, 0, 2; the run 0,
    // 2 drops index 2 and moves its value to index 0. Only values move, so the keys still compare
    // correctly.
    for (std::size_t run = 0; run < count;) {
      std::size_t next = run + 1;
      while (next < count && members_[order[next]].first == members_[order[run]].first)
        drop[order[next++]] = any = true;
      if (next - run > 1)
        members_[order[run]].second = std::move(members_[order[next - 1]].second);
      run = next;
    }
  }
  if (!any)
    return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (drop[i])
      continue;
    // Until something has been dropped, kept equals i, and the test avoids moving a member onto
    // itself.
    if (kept != i)
      members_[kept] = std::move(members_[i]);
    ++kept;
  }
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
}

JsonValue JsonValue::object(std::initializer_list<std::pair<std::string, JsonValue>> members) {
  Object out;
  // Assigning over an earlier entry makes the last duplicate win, as in the ordered form.
  for (const auto& [key, value] : members)
    out.insert_or_assign(key, value);
  return JsonValue(std::move(out));
}

JsonValue JsonValue::ordered(std::initializer_list<std::pair<std::string, JsonValue>> members) {
  return JsonValue(OrderedObject(members));
}

JsonValue JsonValue::array(std::initializer_list<JsonValue> items) {
  return JsonValue(Array(items));
}

std::optional<bool> JsonValue::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_))
    return *b;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::as_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_))
    return *i;
  return std::nullopt;  // an unsigned value is above the signed range
}

std::optional<std::uint64_t> JsonValue::as_u64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&data_))
    return *u;
  // A value that fits the signed range may be held as signed even if it was given as unsigned, so
  // non-negative signed values count here too.
  if (const auto* i = std::get_if<std::int64_t>(&data_); i != nullptr && *i >= 0) {
    return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

// Any number converts, but integers beyond 2^53 in magnitude may be rounded to the nearest double.
std::optional<double> JsonValue::as_f64() const {
  switch (kind()) {
    case Kind::kInt:
      return static_cast<double>(std::get<std::int64_t>(data_));
    case Kind::kUint:
      return static_cast<double>(std::get<std::uint64_t>(data_));
    case Kind::kDouble:
      return std::get<double>(data_);
    default:
      return std::nullopt;
  }
}

// Null means either that the key is absent or that this value is not an object; the two are not
// told apart.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (const OrderedObject* ordered = as_ordered_object())
    return ordered->find(key);
  const Object* members = as_object();
  if (members == nullptr)
    return nullptr;
  const auto it = members->find(key);
  return it == members->end() ? nullptr : &it->second;
}

// Follows a JSON Pointer one token at a time. "/data/a~1b/~0k/1" gives the tokens data, a/b, ~k
// and 1, the last an array index. An empty path is the value itself, and a path that does not
// start with a slash finds nothing.
const JsonValue* JsonValue::pointer(std::string_view path) const {
  if (path.empty())
    return this;
  if (path.front() != '/')
    return nullptr;
  const JsonValue* current = this;
  while (!path.empty() && current != nullptr) {
    // The path begins with a slash on every pass: the entry check ensures the first, and the cut
    // below keeps each later one. A lone "/" therefore looks up the empty key.
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    const std::string_view raw = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Both escapes are undone in a single pass, so "~01" becomes "~1" and is not decoded again
      // to a slash. A tilde followed by anything else ends the lookup.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
      } else if (raw[i] == '~') {
        return nullptr;
      } else {
        token.push_back(raw[i]);
      }
    }
    if (const Array* items = current->as_array()) {
      // An index is digits without a leading zero ("0" itself excepted).
      if (token.empty() || (token.size() > 1 && token[0] == '0'))
        return nullptr;
      std::size_t index = 0;
      for (const char c : token) {
        if (c < '0' || c > '9')
          return nullptr;
        // Checked before each multiplication, so a long run of digits stops early and cannot
        // overflow index. With two items, "99" is given up at its second digit.
        if (index > (items->size() + 1))
          return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      current = index < items->size() ? &(*items)[index] : nullptr;
    } else {
      // For a value that holds no members find() returns null, which ends the loop.
      current = current->find(token);
    }
  }
  return current;
}

JsonValue& JsonValue::set(std::string key, JsonValue value) {
  // A null value becomes a sorted object on its first set(). On any other kind that is not an
  // object, std::get below throws std::bad_variant_access.
  if (is_null())
    data_ = Object();
  if (OrderedObject* ordered = as_ordered_object())
    return ordered->set(std::move(key), std::move(value));
  Object& members = std::get<Object>(data_);
  return members.insert_or_assign(std::move(key), std::move(value)).first->second;
}

namespace {

// Where the members of an object being read go: the sorted form takes each
// member as it comes; the ordered form collects them in text order and
// resolves repeated keys once the object is closed.
struct SortedMembers {
  JsonValue::Object members;
  void add(std::string&& key, JsonValue&& value) {
    members.insert_or_assign(std::move(key), std::move(value));
  }
  JsonValue take() { return JsonValue(std::move(members)); }
};

struct OrderedMembers {
  std::vector<OrderedObject::Member> members;
  void add(std::string&& key, JsonValue&& value) {
    members.emplace_back(std::move(key), std::move(value));
  }
  JsonValue take() { return JsonValue(OrderedObject(std::move(members))); }
};

// Chooses the kind of value from the next byte and recurses with the same Members, so one form
// holds at every depth. On failure the result is false and out may hold a partial tree.
template <class Members>
bool read_value(JsonReader& reader, JsonValue& out) {
  const int c = reader.peek();
  switch (c) {
    case -1:
      return reader.fail_eof("EOF while parsing a value");
    case 'n':
      out = JsonValue();
      return reader.read_null();
    case 't':
    case 'f': {
      bool value = false;
      if (!reader.read_bool(value))
        return false;
      out = JsonValue(value);
      return true;
    }
    case '"': {
      std::string_view text;
      if (!reader.read_string(text))
        return false;
      out = JsonValue(text);
      return true;
    }
    case '[': {
      // Every path after a successful enter() has to reach leave(), which is why the loop below
      // breaks on failure and does not return.
      if (!reader.enter())
        return false;
      JsonValue::Array items;
      bool first = true;
      bool ok = true;
      while (true) {
        const Step step = reader.next_element(first);
        if (step == Step::kEnd)
          break;
        // The new item is filled in place. The reference stays good during the recursion because
        // nested arrays use vectors of their own.
        if (step == Step::kFailed || !read_value<Members>(reader, items.emplace_back())) {
          ok = false;
          break;
        }
      }
      // The comma expression lets the reader close up after a failure and still yields false. The
      // argument is false for an array and true for an object.
      ok = ok ? reader.end_array() : (reader.close_after_failure(false), false);
      reader.leave();
      out = JsonValue(std::move(items));
      return ok;
    }
    case '{': {
      if (!reader.enter())
        return false;
      Members members;
      bool first = true;
      bool ok = true;
      std::string_view key_view;
      while (true) {
        const Step step = reader.next_key(first, key_view);
        if (step == Step::kEnd)
          break;
        if (step == Step::kFailed) {
          ok = false;
          break;
        }
        // Copied before the value is read, so the key does not depend on what further reads do
        // with the storage behind the view.
        std::string key(key_view);
        JsonValue value;
        if (!reader.read_colon() || !read_value<Members>(reader, value)) {
          ok = false;
          break;
        }
        // A member is added only once its value is complete; an array, by contrast, keeps the item
        // that failed.
        members.add(std::move(key), std::move(value));
      }
      ok = ok ? reader.end_object() : (reader.close_after_failure(true), false);
      reader.leave();
      out = members.take();
      return ok;
    }
    default: {
      if (c != '-' && (c < '0' || c > '9'))
        return reader.fail_syntax("expected value");
      JsonNumber number;
      if (!reader.read_number(number))
        return false;
      // Integers keep a form of their own, so 18446744073709551615 is held exactly and not rounded
      // through a double.
      switch (number.kind) {
        case JsonNumber::Kind::kUnsigned:
          out = JsonValue(number.u);
          break;
        case JsonNumber::Kind::kSigned:
          out = JsonValue(number.i);
          break;
        case JsonNumber::Kind::kFloat:
          out = JsonValue(number.f);
          break;
      }
      return true;
    }
  }
}

}  // namespace

// Reads one value and stops there, without finish(), so it can be used in the middle of a
// document.
bool read_json_value(JsonReader& reader, JsonValue& out) {
  return read_value<SortedMembers>(reader, out);
}

namespace {

// Key order is simply the container's iteration order. Calls back into write_json_value for each
// member, so nested objects may be of the other form.
template <class Members>
void write_members(JsonWriter& writer, const Members& members) {
  writer.begin_object();
  for (const auto& [key, member] : members) {
    writer.key(key);
    write_json_value(writer, member);
  }
  writer.end_object();
}

}  // namespace

// The accessors are dereferenced unchecked because each case has already fixed the kind.
void write_json_value(JsonWriter& writer, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      writer.null();
      return;
    case JsonValue::Kind::kBool:
      writer.boolean(*value.as_bool());
      return;
    case JsonValue::Kind::kInt:
      writer.int64(*value.as_i64());
      return;
    case JsonValue::Kind::kUint:
      writer.uint64(*value.as_u64());
      return;
    case JsonValue::Kind::kDouble:
      writer.number(*value.as_f64());
      return;
    case JsonValue::Kind::kString:
      writer.string(*value.as_string());
      return;
    case JsonValue::Kind::kArray:
      writer.begin_array();
      for (const JsonValue& item : *value.as_array())
        write_json_value(writer, item);
      writer.end_array();
      return;
    case JsonValue::Kind::kObject:
      write_members(writer, *value.as_object());
      return;
    case JsonValue::Kind::kOrderedObject:
      write_members(writer, *value.as_ordered_object());
      return;
  }
}

JsonResult<JsonValue> parse_json(std::string_view text, ReaderOptions options) {
  JsonReader reader(text, options);
  JsonValue value;
  if (!read_json_value(reader, value) || !reader.finish())
    return std::unexpected(reader.take_error());
  return value;
}

// Differs from parse_json only in the collector, so both accept the same texts and fail with the
// same errors.
JsonResult<JsonValue> parse_json_ordered(std::string_view text, ReaderOptions options) {
  JsonReader reader(text, options);
  JsonValue value;
  if (!read_value<OrderedMembers>(reader, value) || !reader.finish())
    return std::unexpected(reader.take_error());
  return value;
}

std::string to_json(const JsonValue& value) {
  std::string out;
  JsonWriter writer(out);
  write_json_value(writer, value);
  return out;
}

std::string to_json_pretty(const JsonValue& value) {
  std::string out;
  JsonWriter writer(out, JsonStyle::kPretty);
  write_json_value(writer, value);
  return out;
}

}  // namespace quarvane::json
