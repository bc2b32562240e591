// The typed records of a workspace's .quarvane/config.toml (TomlConfig with
// RepoSection, WorkspaceSection and the desktop's UnrealSection), the one
// reader of that file for both programs; the user configuration file has its
// own (user_config/shared_config.h).
//
// The records are only ever decoded, never written back as text: the file is
// shared with the desktop client, which keeps keys of its own in it, so
// decoding passes over every key it does not know and absent keys are never an
// error. Records are plain values, safe to copy between threads.
#ifndef QUARVANE_WORKSPACE_CONFIG_RECORDS_H_
#define QUARVANE_WORKSPACE_CONFIG_RECORDS_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarvane::workspace {

// [repository]: the repository the workspace mirrors. Texts are kept exactly
// as decoded (no trimming, no check of form); an empty text is present.
struct RepoSection {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> server_url;

  bool operator==(const RepoSection&) const = default;
};

// [workspace]: the workspace itself.
struct WorkspaceSection {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> owner;
  std::optional<std::int32_t> last_synced_revision;

  bool operator==(const WorkspaceSection&) const = default;
};

// [unreal]: the desktop's own table, the engine installation the workspace
// uses and the project's engine association when it was recorded.
struct UnrealSection {
  std::optional<std::string> engine_path;
  std::optional<std::string> engine_association;

  bool operator==(const UnrealSection&) const = default;
};

// Root table of .quarvane/config.toml.
struct TomlConfig {
  std::optional<RepoSection> repository;
  std::optional<WorkspaceSection> workspace;
  std::optional<UnrealSection> unreal;

  bool operator==(const TomlConfig&) const = default;
};

// The TOML reader's account of why a text did not decode. Where a section had
// the wrong shape it names the record ("struct RepoSection",
// "struct WorkspaceSection with 4 elements", ...).
struct ConfigDecodeError {
  std::string message;
};

// How a key of the wrong kind is taken.
enum class ConfigReading {
  // The command line's: it fails the whole record.
  kStrict,
  // The desktop's: such a key, or a section that is no table, reads as
  // absent keys, a revision outside the signed 32-bit range as absent, and
  // `repository.id` of any kind reads as its text (an integer in decimal),
  // so a workspace an older desktop wrote still opens.
  kForgiving,
};

// Decode the whole text of a file. A TOML syntax error (a key given twice
// included) fails the whole record; so, when strict, does a known key holding
// the wrong kind of value or a revision outside the signed 32-bit range.
// Unknown keys never do, nor anything in [unreal], which the command line
// does not use: its keys of the wrong kind read as absent.
// Keys are matched byte for byte, case-sensitively.
std::expected<TomlConfig, ConfigDecodeError> decode_toml_config(
    std::string_view text, ConfigReading reading = ConfigReading::kStrict);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_CONFIG_RECORDS_H_
