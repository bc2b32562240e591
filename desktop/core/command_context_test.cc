// The context's three server clients, through the dispatcher as a command
// gets them: which state each refuses, and what a client it hands out is
// bound to. No request is sent (nothing here is about to expire).
#include "desktop/core/command_context.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {
namespace {

enum class Gate { kClient, kRepo, kAdmin };

// Answers "{base url} {token}" of the client the gate hands out.
template <Gate kGate>
asio::awaitable<CommandResult<std::string>> bound_to(CommandContext ctx) {
  CommandResult<ApiClient> api = std::unexpected(CommandError::not_authenticated());
  if constexpr (kGate == Gate::kClient) {
    api = co_await ctx.client();
  } else if constexpr (kGate == Gate::kRepo) {
    api = co_await ctx.repo_client();
  } else {
    api = co_await ctx.admin_client();
  }
  if (!api)
    co_return std::unexpected(std::move(api.error()));
  co_return api->base_url() + " " + api->token().value_or("");
}

struct GateCase {
  const char* name;
  bool signed_in;
  const char* role;
  const char* repository_server;  // the open repository's, nullptr for none
  const char* command;
  const char* body;  // the reply's JSON text
};

TEST(CommandContextTest, EachClientRefusesWhatItsGateRefuses) {
  const GateCase cases[] = {
      {"signed out", false, "admin", "https://vault", "client",
       R"({"code":"NOT_AUTHENTICATED","error":"Not authenticated"})"},
      {"signed out", false, "admin", "https://vault", "repo_client",
       R"({"code":"NOT_AUTHENTICATED","error":"Not authenticated"})"},
      {"signed out", false, "admin", "https://vault", "admin_client",
       R"({"code":"NOT_AUTHENTICATED","error":"Not authenticated"})"},
      {"no repository", true, "user", nullptr, "client", R"("https://vault t0k3n")"},
      {"no repository", true, "user", nullptr, "repo_client",
       R"({"code":"REPO_NOT_FOUND","error":"Repository not found: No repository open"})"},
      {"a user", true, "user", "https://vault", "admin_client",
       R"({"code":"SERVER_ERROR","error":"Server error: Admin role required"})"},
      {"a project admin", true, "project_admin", "https://vault/", "admin_client",
       R"("https://vault t0k3n")"},
      {"a repository", true, "user", "https://vault/", "repo_client", R"("https://vault t0k3n")"},
      // The token is the default server's: it never goes to another one.
      {"a repository elsewhere", true, "user", "https://elsewhere", "repo_client",
       R"({"code":"ACCOUNT_REAUTH_REQUIRED","error":"Account 'ana' on https://elsewhere must sign in again",)"
       R"("server_url":"https://elsewhere","username":"ana"})"},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.command);
    AppState state = AppState::from_config(AppConfig::defaults());
    state.config.default_server_url = "https://vault";
    state.client = HttpClient::library_default();
    if (c.signed_in) {
      state.token = "t0k3n";  // no readable expiry: never renewed, never expired
      state.current_user = SessionUser{"1", "ana", std::nullopt, c.role, false};
    }
    if (c.repository_server != nullptr) {
      Repository repo;
      repo.id = "r";
      repo.server_url = c.repository_server;
      state.current_repo = repo;
    }
    CommandTable table;
    table.add("client", bound_to<Gate::kClient>);
    table.add("repo_client", bound_to<Gate::kRepo>);
    table.add("admin_client", bound_to<Gate::kAdmin>);
    Runtime runtime(1, 1);
    AuthServices services{common::make_memory_credential_store(),
                          std::make_shared<ManualAuthClock>(), nullptr};
    Dispatcher dispatcher(std::move(table), CommandContext{make_shared_state(std::move(state)),
                                                           nullptr, &runtime, services});
    std::promise<IpcReply> promise;
    dispatcher.dispatch(
        IpcCall{c.command, "{}", ReplyHandle([&](IpcReply r) { promise.set_value(r); })});
    EXPECT_EQ(promise.get_future().get().body, c.body);
  }
}

}  // namespace
}  // namespace quarvane::desktop
