// A workspace's configuration file, ".quarvane/config.toml" at the workspace
// root: finding the workspace from a folder inside it, creating the file at
// clone, and recording the last synced revision.
//
// The file is shared with the desktop client, which keeps sections of its own
// in it (such as [unreal]); the revision is therefore changed by editing one
// line of the text, never by re-serialising the document. Every write goes
// through a temporary file, fsync and rename, under the workspace's lock
// (workspace_lock.h).
#ifndef QUARVANE_WORKSPACE_WORKSPACE_CONFIG_H_
#define QUARVANE_WORKSPACE_WORKSPACE_CONFIG_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "workspace/config_records.h"
#include "workspace/workspace_error.h"

namespace quarvane::workspace {

inline constexpr std::string_view kMetadataFolder = ".quarvane";
inline constexpr std::string_view kWorkspaceConfigFile = "config.toml";

// The workspace found by load_workspace_config, with the file's values
// flattened: an absent text is the empty text, an absent revision 0.
struct LoadedWorkspace {
  // The folder holding .quarvane/config.toml, spelled as the upward walk
  // reached it (not canonicalised).
  std::filesystem::path root;
  std::string repository_id;
  std::string repository_name;
  std::string server_url;
  std::string workspace_id;
  std::string workspace_name;
  std::string owner;
  std::int32_t last_synced_revision = 0;
};

// How many folders the upward search tests: the start folder and its nine
// nearest ancestors.
inline constexpr int kWorkspaceSearchDepth = 10;

// <root>/.quarvane/config.toml
std::filesystem::path workspace_config_path(const std::filesystem::path& root);

// Finds the nearest of `start` and its nine nearest ancestors (parents formed
// from the path text alone) that holds .quarvane/config.toml, then reads it.
// Errors: NotInWorkspace when none is found; Io when the file found cannot be
// read or is not UTF-8; Config "Failed to parse {path}: {reason}" when it is
// not valid TOML or a known key has the wrong type. The search does not go on
// past a file that fails.
WorkspaceResult<LoadedWorkspace> load_workspace_config(const std::filesystem::path& start);

// Flattens a decoded file into a LoadedWorkspace rooted at `root`.
LoadedWorkspace flatten_workspace_config(const std::filesystem::path& root,
                                         const TomlConfig& config);

// Creates <root>/.quarvane (and missing parents) and writes config.toml from
// the clone template with a fresh random workspace id and revision 0,
// replacing any existing file. Errors: Io.
WorkspaceResult<void> write_workspace_config(const std::filesystem::path& root,
                                             std::string_view repository_id,
                                             std::string_view repository_name,
                                             std::string_view server_url,
                                             std::string_view workspace_name,
                                             std::string_view owner);

// The text write_workspace_config writes, for a given workspace id.
std::string workspace_config_text(std::string_view repository_id, std::string_view repository_name,
                                  std::string_view server_url, std::string_view workspace_id,
                                  std::string_view workspace_name, std::string_view owner);

// Raises the recorded revision to `revision`: under the workspace's lock,
// a file that already records `revision` or a later one is left as it is
// (a command that loaded an older value never moves the workspace back).
// Otherwise rewrites the `last_synced_revision` line of the [workspace]
// table as "last_synced_revision = {revision}"; without such a line, inserts it after
// the last "[workspace]" header; without that header, adds the table at the
// end when the document holds no `workspace` key at all (one defined as dotted
// keys or an inline table, or a text that is not TOML, records nothing). Every
// other line is kept; lines are rejoined with "\n" and no final line feed.
// Answers the revision the file records now. Errors: Io when the lock cannot
// be taken, or the file cannot be read, is not UTF-8, or cannot be written.
WorkspaceResult<std::int32_t> set_last_synced_revision(const std::filesystem::path& root,
                                                       std::int32_t revision);

// The line edit of set_last_synced_revision on a text, without the file.
std::string with_last_synced_revision(std::string_view text, std::int32_t revision);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_WORKSPACE_CONFIG_H_
