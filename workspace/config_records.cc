/*
 * Decodes workspace configuration text into a TomlConfig by parsing it as TOML and then reading
 * the repository, workspace and unreal keys on their own. The strict reading stops at the first
 * field or section of the wrong kind and returns an error naming the key, while the forgiving
 * reading turns the same faults into absent fields. Both share the field decoders and differ in
 * what they do with a decoder's error. A syntax error fails either reading, and a section whose
 * key is missing stays unset.
 */
#include "workspace/config_records.h"

#include <toml++/toml.h>

#include <limits>
#include <sstream>
#include <utility>

#include "common/toml_kind.h"

namespace quarvane::workspace {
namespace {

template <class T>
using Decoded = std::expected<T, ConfigDecodeError>;

// "invalid type: integer, expected a string for key `repository.id` at line 2 column 6"
ConfigDecodeError type_error(const toml::node& node, std::string_view expected,
                             std::string_view key) {
  std::ostringstream out;
  out << "invalid type: " << common::toml_kind_name(node) << ", expected " << expected
      << " for key `" << key << "`";
  // A node that was not parsed from text has no position, and the message then ends after the key.
  const auto& where = node.source().begin;
  if (where)
    out << " at line " << where.line << " column " << where.column;
  return ConfigDecodeError{out.str()};
}

// Builds the dotted key used in messages: repository and id give repository.id, and an empty
// parent gives the key alone.
std::string join_key(std::string_view parent, std::string_view key) {
  if (parent.empty())
    return std::string(key);
  std::string out(parent);
  out += '.';
  out += key;
  return out;
}

Decoded<std::string> decode_text(const toml::node& node, std::string_view key) {
  if (const auto* value = node.as_string())
    return value->get();
  return std::unexpected(type_error(node, "a string", key));
}

Decoded<std::int32_t> decode_revision(const toml::node& node, std::string_view key) {
  const auto* value = node.as_integer();
  if (value == nullptr)
    return std::unexpected(type_error(node, "i32", key));
  const std::int64_t n = value->get();
  // Compared while still 64 bits wide, since narrowing first would hide the overflow: 2147483647
  // passes, and 2147483648 is refused instead of wrapping to a negative number.
  if (n < std::numeric_limits<std::int32_t>::min() ||
      n > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(ConfigDecodeError{"invalid value: integer `" + std::to_string(n) +
                                             "`, expected i32 for key `" + std::string(key) + "`"});
  }
  return static_cast<std::int32_t>(n);
}

// One optional field of a table: absent stays absent, present must decode.
template <class T, class Decode>
Decoded<std::optional<T>> optional_field(const toml::table& table, std::string_view parent,
                                         std::string_view key, Decode decode) {
  const toml::node* node = table.get(key);
  if (node == nullptr)
    return std::optional<T>{};
  // The success value is itself an optional, so a caller can tell an absent key (success, empty)
  // from a key of the wrong kind (error).
  auto value = decode(*node, join_key(parent, key));
  if (!value)
    return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// Positional form: element `index` of `array`, decoded as its field.
template <class T, class Decode>
Decoded<std::optional<T>> positional_field(const toml::array& array, std::size_t index,
                                           std::string_view parent, std::string_view key,
                                           Decode decode) {
  // Dereferenced without a check, so the caller must first make sure the array has more than index
  // elements.
  auto value = decode(*array.get(index), join_key(parent, key));
  if (!value)
    return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

ConfigDecodeError too_few(const toml::array& array, std::string_view record, int fields) {
  return ConfigDecodeError{"invalid length " + std::to_string(array.size()) + ", expected struct " +
                           std::string(record) + " with " + std::to_string(fields) + " elements"};
}

// Assigns the value of expr to target, or returns its error from the enclosing function, which
// must itself return a std::expected with the same error type. The do/while wrapper makes it a
// single statement, so it can be the body of an if without braces. A comma outside parentheses in
// expr, as in a template list with two arguments, would split the macro argument.
#define QV_TRY_ASSIGN(target, expr)             \
  do {                                          \
    auto qv_value = (expr);                     \
    if (!qv_value)                              \
      return std::unexpected(qv_value.error()); \
    (target) = std::move(*qv_value);            \
  } while (false)

// Accepts the section either as a table, where a field may be missing, or as an array in the order
// id, name, server_url, where all three must be present. Keys it does not ask for are ignored.
Decoded<RepoSection> strict_repo_section(const toml::node& node) {
  constexpr std::string_view kKey = "repository";
  RepoSection section;
  if (const auto* table = node.as_table()) {
    QV_TRY_ASSIGN(section.id, optional_field<std::string>(*table, kKey, "id", decode_text));
    QV_TRY_ASSIGN(section.name, optional_field<std::string>(*table, kKey, "name", decode_text));
    QV_TRY_ASSIGN(section.server_url,
                  optional_field<std::string>(*table, kKey, "server_url", decode_text));
    return section;
  }
  if (const auto* array = node.as_array()) {
    // Only a short array is refused. Elements past the third are never looked at, so four elements
    // decode like three. The check also guards the indexing below.
    if (array->size() < 3)
      return std::unexpected(too_few(*array, "RepoSection", 3));
    QV_TRY_ASSIGN(section.id, positional_field<std::string>(*array, 0, kKey, "id", decode_text));
    QV_TRY_ASSIGN(section.name,
                  positional_field<std::string>(*array, 1, kKey, "name", decode_text));
    QV_TRY_ASSIGN(section.server_url,
                  positional_field<std::string>(*array, 2, kKey, "server_url", decode_text));
    return section;
  }
  return std::unexpected(type_error(node, "struct RepoSection", kKey));
}

// Works as strict_repo_section does, with four fields; in the array form the order is id, name,
// owner, last_synced_revision, and the last must be an integer that fits 32 bits.
Decoded<WorkspaceSection> strict_workspace_section(const toml::node& node) {
  constexpr std::string_view kKey = "workspace";
  WorkspaceSection section;
  if (const auto* table = node.as_table()) {
    QV_TRY_ASSIGN(section.id, optional_field<std::string>(*table, kKey, "id", decode_text));
    QV_TRY_ASSIGN(section.name, optional_field<std::string>(*table, kKey, "name", decode_text));
    QV_TRY_ASSIGN(section.owner, optional_field<std::string>(*table, kKey, "owner", decode_text));
    QV_TRY_ASSIGN(
        section.last_synced_revision,
        optional_field<std::int32_t>(*table, kKey, "last_synced_revision", decode_revision));
    return section;
  }
  if (const auto* array = node.as_array()) {
    if (array->size() < 4)
      return std::unexpected(too_few(*array, "WorkspaceSection", 4));
    QV_TRY_ASSIGN(section.id, positional_field<std::string>(*array, 0, kKey, "id", decode_text));
    QV_TRY_ASSIGN(section.name,
                  positional_field<std::string>(*array, 1, kKey, "name", decode_text));
    QV_TRY_ASSIGN(section.owner,
                  positional_field<std::string>(*array, 2, kKey, "owner", decode_text));
    QV_TRY_ASSIGN(
        section.last_synced_revision,
        positional_field<std::int32_t>(*array, 3, kKey, "last_synced_revision", decode_revision));
    return section;
  }
  return std::unexpected(type_error(node, "struct WorkspaceSection", kKey));
}

// A table's fields as the desktop reads them: a field of the wrong kind reads
// as absent.
template <class T, class Decode>
std::optional<T> forgiving_field(const toml::table& table, std::string_view key, Decode decode) {
  const toml::node* node = table.get(key);
  if (node == nullptr)
    return std::nullopt;
  // The plain key is enough here because the error, the only place it would appear, is dropped on
  // the next line. An out-of-range revision such as 3000000000 therefore reads as absent too, not
  // only a wrong kind.
  auto value = decode(*node, key);
  return value ? std::optional<T>(std::move(*value)) : std::nullopt;
}

// An id in its text form however it was written: a string unchanged, an
// integer in decimal, anything else as its TOML text.
std::string id_text(const toml::node& node) {
  if (const auto* text = node.as_string())
    return text->get();
  if (const auto* number = node.as_integer())
    return std::to_string(number->get());
  std::ostringstream out;
  // The visitor streams the node as its concrete type, so the float 1.5 gives the text 1.5.
  node.visit([&out](const auto& value) { out << value; });
  return out.str();
}

// A node that is not a table, the array form included, gives a section with every field absent.
// The id goes through id_text, so id = 42 is kept as the text 42, while a name of 3 is dropped.
RepoSection forgiving_repo_section(const toml::node& node) {
  RepoSection section;
  if (const auto* table = node.as_table()) {
    if (const toml::node* id = table->get("id"))
      section.id = id_text(*id);
    section.name = forgiving_field<std::string>(*table, "name", decode_text);
    section.server_url = forgiving_field<std::string>(*table, "server_url", decode_text);
  }
  return section;
}

WorkspaceSection forgiving_workspace_section(const toml::node& node) {
  WorkspaceSection section;
  if (const auto* table = node.as_table()) {
    // Unlike the repository id, this one must be a string: id = 1 reads as absent.
    section.id = forgiving_field<std::string>(*table, "id", decode_text);
    section.name = forgiving_field<std::string>(*table, "name", decode_text);
    section.owner = forgiving_field<std::string>(*table, "owner", decode_text);
    section.last_synced_revision =
        forgiving_field<std::int32_t>(*table, "last_synced_revision", decode_revision);
  }
  return section;
}

// The desktop's table, read the forgiving way by both programs: the command
// line never refuses a workspace over it.
UnrealSection unreal_section(const toml::node& node) {
  UnrealSection section;
  if (const auto* table = node.as_table()) {
    section.engine_path = forgiving_field<std::string>(*table, "engine_path", decode_text);
    section.engine_association =
        forgiving_field<std::string>(*table, "engine_association", decode_text);
  }
  return section;
}

// toml++ reports syntax errors (duplicate keys included) by throwing; nothing
// of it may leave this file.
Decoded<toml::table> parse_document(std::string_view text) {
  try {
    // The views and nodes used later point into the table returned here, so the caller has to keep
    // it alive while decoding.
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    std::ostringstream out;
    out << error.description();
    const auto& where = error.source().begin;
    if (where)
      out << " at line " << where.line << " column " << where.column;
    return std::unexpected(ConfigDecodeError{out.str()});
  }
}

}  // namespace

std::expected<TomlConfig, ConfigDecodeError> decode_toml_config(std::string_view text,
                                                                ConfigReading reading) {
  auto document = parse_document(text);
  if (!document)
    return std::unexpected(document.error());
  TomlConfig config;
  // A null pointer means the key is absent and leaves the section unset. A key that is present
  // with nothing usable in it gives, in the forgiving reading, a section that is set but empty.
  const toml::node* repository = document->get("repository");
  const toml::node* workspace = document->get("workspace");
  if (reading == ConfigReading::kStrict) {
    // On failure the macro returns from this function, so a bad repository is reported before
    // workspace is looked at.
    if (repository != nullptr)
      QV_TRY_ASSIGN(config.repository, strict_repo_section(*repository));
    if (workspace != nullptr)
      QV_TRY_ASSIGN(config.workspace, strict_workspace_section(*workspace));
  } else {
    if (repository != nullptr)
      config.repository = forgiving_repo_section(*repository);
    if (workspace != nullptr)
      config.workspace = forgiving_workspace_section(*workspace);
  }
  // Read after the two strict sections and outside the choice of reading, as it cannot produce an
  // error.
  if (const toml::node* unreal = document->get("unreal"))
    config.unreal = unreal_section(*unreal);
  return config;
}

#undef QV_TRY_ASSIGN

}  // namespace quarvane::workspace
