// open_repository, select_repository, get_repository, close_repository and
// list_repositories.
#include "common/log.h"
#include "common/uuid.h"
#include "desktop/workspace/log_targets.h"
#include "desktop/workspace/opened_config.h"
#include "desktop/workspace/server_session.h"
#include "desktop/workspace/workspace_commands.h"
#include "desktop/workspace/workspace_files.h"
#include "workspace/ignore_rules.h"
#include "workspace/workspace_config.h"
#include "workspace/workspace_section.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// The id the server lists under the workspace's repository name, asked only
// of a session on the workspace's own server; empty when none is known.
asio::awaitable<std::string> look_up_repository_id(const CommandContext& ctx,
                                                   const OpenedConfig& config) {
  // Filled while the state is being read and used after the block ends, so that the request to the
  // server does not hold up anyone waiting to write the state.
  std::optional<ApiClient> client;
  {
    auto state = co_await ctx.state->read();
    std::optional<ServerSession> session = session_on_server(*state, config.server_url);
    // Without a session on the workspace's server the question is never sent; the caller sees the
    // same empty answer as for a failed request or an unknown name.
    if (!session)
      co_return std::string();
    CommandResult<ApiClient> made = client_for(*state, config.server_url, *session);
    if (!made)
      co_return std::string();
    client = std::move(*made);
  }
  auto listed = co_await ctx.run_blocking([&] { return client->list_repositories(); });
  if (!listed)
    co_return std::string();
  // The first entry whose name equals the workspace's repository name decides. An entry without a
  // name, or with one that is not text, is passed over instead of ending the search.
  for (const json::JsonValue& repo : *listed) {
    const json::JsonValue* name = repo.find("name");
    if (name == nullptr || !name->is_string() || *name->as_string() != config.repo_name)
      continue;
    const json::JsonValue* id = repo.find("id");
    // A matching entry that carries no id also answers empty; later entries of the same name are
    // not tried.
    co_return id == nullptr ? std::string() : json_text_form(*id);
  }
  co_return std::string();
}

// Hands the record to the state as the active workspace and answers it.
asio::awaitable<Repository> activate(const CommandContext& ctx, Repository record) {
  // Takes write access itself, so callers must have let go of their own read access first. Both do
  // so by ending the block that holds it before they call.
  auto state = co_await ctx.state->write();
  // Passed as a copy, not moved, because the fallback in the next line still needs the record.
  state->open_repository_state(record);
  co_return state->current_repo.value_or(record);
}

}  // namespace

// The state is changed in the last step alone, through activate, so a return with an error leaves
// the active workspace as it was. The steps before it work on the folder's configuration and on a
// local record.
asio::awaitable<CommandResult<Repository>> open_repository(CommandContext ctx,
                                                           std::string local_path) {
  std::string username;
  {
    auto state = co_await ctx.state->read();
    if (!state->is_authenticated())
      co_return std::unexpected(CommandError::not_authenticated());
    // Stays empty when the session has no user. An empty name is never written as an owner, and a
    // workspace with a named owner is then refused.
    username = state->current_user ? state->current_user->username : std::string();
  }
  const fs::path root = local_path;
  CommandResult<OpenedConfig> config = read_opened_config(root);
  if (!config)
    co_return std::unexpected(std::move(config.error()));

  // An empty id is filled from the server by name: a file with id = "" and name = "game" takes the
  // id listed for "game". Failing to find one is no error, and the workspace opens with its id
  // still empty.
  if (config->repo_id.empty()) {
    std::string found = co_await look_up_repository_id(ctx, *config);
    if (!found.empty()) {
      // The record below uses this value even when writing the file fails; the next opening then
      // finds the id empty and asks again.
      config->repo_id = found;
      (void)workspace::set_repository_id(root, found);
      log::info(kReposLogTarget,
                "Migrated empty repo id to '" + found + "' for repo '" + config->repo_name + "'");
    }
  }

  std::string workspace_name = config->workspace_name.value_or(config->repo_name);
  // A recorded owner alone can refuse. A workspace without one passes here and is claimed for the
  // current user just below.
  if (config->owner && *config->owner != username) {
    co_return std::unexpected(CommandError::permission_denied(
        "This workspace belongs to '" + *config->owner + "'. Clone your own copy instead."));
  }
  if (config->has_workspace && !config->owner && !username.empty())
    (void)workspace::set_workspace_owner(root, username);
  // Covers a missing [workspace] table as well as a table without an id. Unlike the owner and the
  // repository id, this write must succeed: an id that is not on disk would be replaced by a new
  // one at the next opening, and records kept under it would be lost to the workspace.
  if (config->workspace_id.empty()) {
    config->workspace_id = common::uuid_v4();
    if (!config->has_workspace)
      workspace_name = config->repo_name;
    auto written = workspace::update_workspace_section(root, config->workspace_id, workspace_name);
    if (!written)
      co_return std::unexpected(command_error_of(written.error()));
    // The owner goes in after the section has been created. A folder that already had a section
    // was dealt with above, so the owner is written at most once in a call.
    if (!config->has_workspace && !username.empty())
      (void)workspace::set_workspace_owner(root, username);
  }
  // Comes after the refusals, so a folder that is turned away gets no ignore file. One that is
  // already there is kept, even an empty one.
  write_default_ignore_file(root, "open_repository: creating default .quarvaneignore");

  Repository record;
  record.workspace_id = config->workspace_id;
  record.workspace_name = workspace_name;
  record.id = config->repo_id;
  record.name = config->repo_name;
  record.server_url = config->server_url;
  record.local_path = local_path;
  record.last_synced_revision = config->has_workspace ? config->last_synced_revision : 0;
  co_return co_await activate(ctx, std::move(record));
}

// Works from its arguments and the recent list alone: it reads no folder and does not ask the
// server whether the repository exists.
asio::awaitable<CommandResult<Repository>> select_repository(
    CommandContext ctx, std::string repo_id, std::string repo_name,
    std::optional<std::string> workspace_name) {
  Repository record;
  {
    auto state = co_await ctx.state->read();
    if (!state->is_authenticated())
      co_return std::unexpected(CommandError::not_authenticated());
    record.server_url = state->config.default_server_url;
    for (const Repository& recent : state->recent_repos) {
      // The first recent entry with this id decides, because of the break below, even when it has
      // no folder and so gives neither path nor workspace id.
      if (recent.id != repo_id)
        continue;
      // The folder's own workspace: it keeps its id, so its checkout
      // records and changelists stay its own.
      record.local_path = recent.local_path;
      if (!recent.local_path.empty())
        record.workspace_id = recent.workspace_id;
      break;
    }
  }
  // Reached when no recent entry matches or the match has no folder. Selecting repository "5"
  // twice in that way makes two workspaces with different ids.
  if (record.workspace_id.empty())
    record.workspace_id = common::uuid_v4();
  // Must come before repo_name is moved from below, since it is the fallback name.
  record.workspace_name = workspace_name.value_or(repo_name);
  record.id = std::move(repo_id);
  record.name = std::move(repo_name);
  co_return co_await activate(ctx, std::move(record));
}

// Needs no sign-in. With nothing open it succeeds with an empty value, which is not an error.
asio::awaitable<CommandResult<std::optional<Repository>>> get_repository(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  co_return state->current_repo;
}

asio::awaitable<CommandResult<void>> close_repository(CommandContext ctx,
                                                      std::optional<std::string> workspace_id) {
  auto state = co_await ctx.state->write();
  // Without an id the active workspace is meant. If there is none either, the id stays empty,
  // nothing is closed and the command still succeeds.
  if (!workspace_id && state->current_repo)
    workspace_id = state->current_repo->workspace_id;
  if (workspace_id)
    state->close_repository_state(*workspace_id);
  co_return CommandResult<void>{};
}

asio::awaitable<CommandResult<std::vector<RepositorySummary>>> list_repositories(
    CommandContext ctx) {
  std::optional<ApiClient> client;
  {
    auto state = co_await ctx.state->read();
    if (!state->is_authenticated())
      co_return std::unexpected(CommandError::not_authenticated());
    // The active session's own server: its token is never sent to the
    // configured default when the session was made elsewhere.
    std::optional<ServerSession> session = active_server_session(*state);
    CommandResult<ApiClient> made = client_for(*state, session->server_url, *session);
    if (!made)
      co_return std::unexpected(std::move(made.error()));
    client = std::move(*made);
  }
  // Runs after the read access has ended. The client is captured by reference, which holds because
  // this coroutine waits here until the call is done.
  auto listed = co_await ctx.run_blocking([&] { return client->list_repositories(); });
  if (!listed)
    co_return std::unexpected(std::move(listed.error()));
  std::vector<RepositorySummary> out;
  out.reserve(listed->size());
  // Each listed repository gives one summary. A field that is missing, or is not text where text
  // is expected, keeps its default instead of dropping the entry; the id is taken from whatever
  // JSON type it has.
  for (const json::JsonValue& repo : *listed) {
    RepositorySummary summary;
    if (const json::JsonValue* id = repo.find("id"))
      summary.id = json_text_form(*id);
    if (const json::JsonValue* name = repo.find("name"); name && name->is_string())
      summary.name = *name->as_string();
    if (const json::JsonValue* text = repo.find("description"); text && text->is_string())
      summary.description = *text->as_string();
    if (const json::JsonValue* at = repo.find("created_at"); at && at->is_string())
      summary.created_at = *at->as_string();
    out.push_back(std::move(summary));
  }
  co_return out;
}

}  // namespace quarvane::desktop
