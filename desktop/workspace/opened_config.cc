#include "desktop/workspace/opened_config.h"

#include <sys/stat.h>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "desktop/workspace/workspace_files.h"
#include "workspace/workspace_config.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

CommandResult<OpenedConfig> read_opened_config(const fs::path& root) {
  const fs::path path = workspace::workspace_config_path(root);
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(CommandError::repository_not_found("Not a Quarvane repository"));
  auto text = common::read_file(path);
  if (!text)
    return std::unexpected(CommandError::from_io(text.error()));
  CommandResult<toml::table> parsed = parse_workspace_toml(*text);
  if (!parsed)
    return std::unexpected(std::move(parsed.error()));
  const toml::table& doc = *parsed;
  const toml::node* repository = doc.get("repository");
  if (repository == nullptr) {
    return std::unexpected(
        CommandError::config_error("Invalid repository config: missing [repository]"));
  }
  OpenedConfig out;
  const toml::table* repo = repository->as_table();
  if (repo != nullptr && repo->get("id") != nullptr)
    out.repo_id = toml_text_form(*repo->get("id"));
  const toml::node* name = repo != nullptr ? repo->get("name") : nullptr;
  if (name == nullptr || !name->is_string())
    return std::unexpected(CommandError::config_error("Missing repository name"));
  out.repo_name = name->as_string()->get();
  const toml::node* server = repo->get("server_url");
  if (server == nullptr || !server->is_string())
    return std::unexpected(CommandError::config_error("Missing server_url"));
  out.server_url = server->as_string()->get();

  if (const toml::node* ws = doc.get("workspace")) {
    out.has_workspace = true;
    if (const toml::table* table = ws->as_table()) {
      if (auto id = table->get_as<std::string>("id"))
        out.workspace_id = id->get();
      if (auto wname = table->get_as<std::string>("name"))
        out.workspace_name = wname->get();
      if (auto owner = table->get_as<std::string>("owner"); owner && !owner->get().empty())
        out.owner = owner->get();
      if (auto revision = table->get_as<std::int64_t>("last_synced_revision"))
        out.last_synced_revision = static_cast<std::int32_t>(revision->get());
    }
  }
  return out;
}

}  // namespace quarvane::desktop
