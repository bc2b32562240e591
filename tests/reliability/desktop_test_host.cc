// quarvane-desktop-test-host: the headless host with one more command, for
// the reliability tests alone (never installed, never in a shipped program).
// The desktop has no command of its own yet that opens a workspace folder,
// so `open_workspace_for_test {"path"}` opens the workspace at `path` (its
// .quarvane/config.toml, as the command line wrote it) under the signed-in
// account, the way the workspace commands will.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "common/log.h"
#include "desktop/core/headless_host.h"
#include "desktop/core/startup.h"
#include "workspace/workspace_config.h"

namespace {

using namespace quarvane::desktop;

class StderrSink final : public quarvane::log::Sink {
 public:
  bool enabled(quarvane::log::Level level, std::string_view) const override {
    return level <= quarvane::log::Level::kWarn;
  }
  void write(const quarvane::log::Record& r) override {
    std::fprintf(stderr, "%s %s: %s\n", std::string(quarvane::log::level_name(r.level)).c_str(),
                 std::string(r.target).c_str(), std::string(r.message).c_str());
  }
};

asio::awaitable<CommandResult<std::string>> open_workspace_for_test(CommandContext ctx,
                                                                    std::string path) {
  auto loaded = quarvane::workspace::load_workspace_config(path);
  if (!loaded)
    co_return std::unexpected(CommandError::repository_not_found("No workspace at " + path));
  auto state = co_await ctx.state->write();
  if (!state->active_account)
    co_return std::unexpected(CommandError::not_authenticated());
  Repository repo;
  repo.workspace_id = loaded->workspace_id;
  repo.account_key = *state->active_account;
  repo.workspace_name = loaded->workspace_name;
  repo.id = loaded->repository_id;
  repo.name = loaded->repository_name;
  repo.server_url = loaded->server_url;
  repo.local_path = loaded->root.string();
  repo.last_synced_revision = loaded->last_synced_revision;
  state->open_repository_state(repo);
  co_return repo.workspace_id;
}

}  // namespace

int main() {
  quarvane::log::install_sink(std::make_unique<StderrSink>());
  CommandTable table = build_command_table();
  table.add("open_workspace_for_test", open_workspace_for_test, arg<std::string>("path"));
  std::ios::sync_with_stdio(false);
  Runtime runtime;
  run_headless(std::cin, std::cout, std::move(table), build_app_state({}), runtime);
  return 0;
}
