#include "workspace/workspace_config.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "common/toml_text.h"
#include "common/uuid.h"
#include "workspace/unicode_text.h"
#include "workspace/workspace_lock.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

// "Any kind of entry counts": a file, a folder or a link that resolves.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

std::string temp_name() {
  return std::string(kWorkspaceConfigFile) + "." + std::to_string(::getpid()) + ".qvtmp";
}

// "[workspace]", blanks around it and a comment after it allowed.
bool is_workspace_header(std::string_view line) {
  std::string_view trimmed = trim_unicode(line);
  if (!trimmed.starts_with("[workspace]"))
    return false;
  std::string_view rest = trim_unicode(trimmed.substr(std::string_view("[workspace]").size()));
  return rest.empty() || rest.starts_with('#');
}

// True when the text is TOML that holds no `workspace` key in any form (a
// table, dotted keys, an inline table): only then can a new [workspace]
// table be added at the end without making the document invalid.
bool lacks_workspace_key(std::string_view text) {
  try {
    return !toml::parse(text).contains("workspace");
  } catch (const toml::parse_error&) {
    return false;
  }
}

WorkspaceResult<void> write_config_text(const fs::path& root, std::string_view text) {
  auto written = common::replace_file_atomic(workspace_config_path(root), text, temp_name());
  if (!written)
    return std::unexpected(WorkspaceError::io(written.error()));
  return {};
}

// The configuration is a file users may have to repair: its errors name it.
WorkspaceResult<std::string> read_utf8_file(const fs::path& path) {
  auto text = common::read_file(path);
  if (!text)
    return std::unexpected(WorkspaceError::io(path.string(), text.error().code));
  if (!is_valid_utf8(*text)) {
    return std::unexpected(
        WorkspaceError::io(path.string(), std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  return std::move(*text);
}

// The folder the search moves to next: the path text without its last
// component, or nothing at the top of the tree.
std::optional<fs::path> parent_folder(const fs::path& folder) {
  if (!folder.has_relative_path())
    return std::nullopt;  // "/" or ""
  fs::path parent = folder.parent_path();
  if (parent.empty() || parent == folder)
    return std::nullopt;
  return parent;
}

}  // namespace

fs::path workspace_config_path(const fs::path& root) {
  return root / kMetadataFolder / kWorkspaceConfigFile;
}

LoadedWorkspace flatten_workspace_config(const fs::path& root, const TomlConfig& config) {
  LoadedWorkspace loaded;
  loaded.root = root;
  if (config.repository) {
    loaded.repository_id = config.repository->id.value_or("");
    loaded.repository_name = config.repository->name.value_or("");
    loaded.server_url = config.repository->server_url.value_or("");
  }
  if (config.workspace) {
    loaded.workspace_id = config.workspace->id.value_or("");
    loaded.workspace_name = config.workspace->name.value_or("");
    loaded.owner = config.workspace->owner.value_or("");
    loaded.last_synced_revision = config.workspace->last_synced_revision.value_or(0);
  }
  return loaded;
}

WorkspaceResult<LoadedWorkspace> load_workspace_config(const fs::path& start) {
  fs::path candidate = start;
  // A trailing separator names the same folder; it is not a level of its own.
  if (!candidate.has_filename() && candidate.has_relative_path()) {
    candidate = candidate.parent_path();
  }
  for (int tested = 0; tested < kWorkspaceSearchDepth; ++tested) {
    const fs::path config_path = workspace_config_path(candidate);
    if (entry_exists(config_path)) {
      auto text = read_utf8_file(config_path);
      if (!text)
        return std::unexpected(text.error());
      auto config = decode_toml_config(*text);
      if (!config) {
        return std::unexpected(WorkspaceError::config("Failed to parse " + config_path.string() +
                                                      ": " + config.error().message));
      }
      return flatten_workspace_config(candidate, *config);
    }
    auto parent = parent_folder(candidate);
    if (!parent)
      break;
    candidate = std::move(*parent);
  }
  return std::unexpected(WorkspaceError::not_in_workspace());
}

std::string workspace_config_text(std::string_view repository_id, std::string_view repository_name,
                                  std::string_view server_url, std::string_view workspace_id,
                                  std::string_view workspace_name, std::string_view owner) {
  std::string text;
  text += "[repository]\n";
  text += "id = " + common::toml_basic_string(repository_id) + "\n";
  text += "name = " + common::toml_basic_string(repository_name) + "\n";
  text += "server_url = " + common::toml_basic_string(server_url) + "\n";
  text += "\n";
  text += "[workspace]\n";
  text += "id = " + common::toml_basic_string(workspace_id) + "\n";
  text += "name = " + common::toml_basic_string(workspace_name) + "\n";
  text += "owner = " + common::toml_basic_string(owner) + "\n";
  text += "last_synced_revision = 0\n";
  return text;
}

WorkspaceResult<void> write_workspace_config(const fs::path& root, std::string_view repository_id,
                                             std::string_view repository_name,
                                             std::string_view server_url,
                                             std::string_view workspace_name,
                                             std::string_view owner) {
  std::error_code ec;
  fs::create_directories(root / kMetadataFolder, ec);
  if (ec)
    return std::unexpected(WorkspaceError::io(ec));
  auto lock = WorkspaceLock::acquire(root);
  if (!lock)
    return std::unexpected(WorkspaceError::io(lock.error()));
  return write_config_text(root, workspace_config_text(repository_id, repository_name, server_url,
                                                       common::uuid_v4(), workspace_name, owner));
}

std::string with_last_synced_revision(std::string_view text, std::int32_t revision) {
  constexpr std::string_view kKey = "last_synced_revision";
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    begin = end + 1;
  }

  const std::string new_line = std::string(kKey) + " = " + std::to_string(revision);
  std::vector<std::string> out(lines.begin(), lines.end());
  // Only the key itself inside [workspace] is edited: a line of another
  // table, or a longer key sharing the prefix, is left as the user wrote it.
  bool replaced = false;
  bool in_workspace = false;
  for (std::string& line : out) {
    std::string_view trimmed = trim_unicode(line);
    if (trimmed.starts_with('[')) {
      in_workspace = is_workspace_header(trimmed);
      continue;
    }
    std::size_t eq = trimmed.find('=');
    if (in_workspace && eq != std::string_view::npos &&
        trim_unicode(trimmed.substr(0, eq)) == kKey) {
      line = new_line;
      replaced = true;
      break;
    }
  }
  bool inserted = replaced;
  for (std::size_t i = out.size(); !inserted && i-- > 0;) {
    if (is_workspace_header(out[i])) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, new_line);
      inserted = true;
    }
  }
  // A configuration without the table (written by hand, or by an older
  // program) gets it at the end; every line before stays as it was.
  if (!inserted && lacks_workspace_key(text)) {
    while (!out.empty() && trim_unicode(out.back()).empty())
      out.pop_back();
    if (!out.empty())
      out.emplace_back();
    out.emplace_back("[workspace]");
    out.push_back(new_line);
  }

  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0)
      joined += '\n';
    joined += out[i];
  }
  return joined;
}

WorkspaceResult<std::int32_t> set_last_synced_revision(const fs::path& root,
                                                       std::int32_t revision) {
  auto lock = WorkspaceLock::acquire(root);
  if (!lock)
    return std::unexpected(WorkspaceError::io(lock.error()));
  auto text = read_utf8_file(workspace_config_path(root));
  if (!text)
    return std::unexpected(text.error());
  // Read under the lock: another command (or the other program) may have
  // recorded a later revision since this one loaded the file, and a
  // workspace never goes back to an older one.
  if (auto config = decode_toml_config(*text); config && config->workspace) {
    const std::int32_t recorded = config->workspace->last_synced_revision.value_or(0);
    if (recorded >= revision)
      return recorded;
  }
  if (auto written = write_config_text(root, with_last_synced_revision(*text, revision)); !written)
    return std::unexpected(written.error());
  return revision;
}

}  // namespace quarvane::workspace
