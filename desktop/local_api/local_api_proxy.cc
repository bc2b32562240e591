/*
 * Relays one plugin request to an account's server and sends the answer back on the same
 * connection. Checks and the choice of server, token and workspace come first, so a request they
 * refuse is answered before its body is read. A worker on the upstream pool then runs the blocking
 * transfer and writes a streamed reply itself through a duplicated socket, while the coroutine
 * waits and stays off the connection. An accepted commit with a known workspace is the exception:
 * its reply is collected, the snapshots are refreshed, and the coroutine writes it.
 */
#include "desktop/local_api/local_api_proxy.h"

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/core/app_config.h"
#include "desktop/core/gatekeepers.h"
#include "desktop/local_api/commit_refresh.h"
#include "desktop/local_api/upstream_relay.h"
#include "desktop/local_api/workspace_resolution.h"

namespace quarvane::desktop {
namespace {

constexpr std::string_view kNotConnected =
    "Desktop client is not connected to a server. Sign in via Quarvane before using the UE plugin.";

// What the request goes out with, chosen under the state's read lock.
struct Route {
  bool signed_in = true;
  std::string server_url;
  std::optional<std::string> token;
  std::optional<HttpClient> http;
  std::optional<std::string> workspace;  // commits only
  WorkspaceQuery query;
  std::optional<std::filesystem::path> config_folder;
};

// Copies what the request needs out of the state, so the lock can be released before the slow
// work. A named account without a session gives signed_in false, with no fallback to the default
// server.
Route choose_route(const AppState& state, const std::optional<std::string>& account,
                   const std::optional<std::string>& commit_repo) {
  Route route;
  if (account) {
    auto session = state.sessions.find(*account);
    if (session == state.sessions.end()) {
      route.signed_in = false;
      return route;
    }
    route.server_url = session->second.server_url;
    route.token = session->second.token;
    route.query.username = session->second.username;
  } else {
    route.server_url = state.config.default_server_url;
    // The active token belongs to the active session's server; it goes to
    // the default server only when that is the same one.
    if (state.token && state.active_account) {
      // Both addresses are normalized before they are compared. Without a match the token stays
      // empty, and upstream_request then adds no Authorization header.
      auto active = state.sessions.find(*state.active_account);
      if (active != state.sessions.end() &&
          normalize_server_url(active->second.server_url) == normalize_server_url(route.server_url))
        route.token = state.token;
    }
  }
  route.http = state.client;
  route.config_folder = state.config_folder;
  if (commit_repo) {
    route.query.repo_id = *commit_repo;
    route.query.account_key = account;
    route.query.server_url = route.server_url;
    // A first try from the state alone; the caller tries the account's config later, when the lock
    // is gone.
    route.workspace = resolve_workspace_in_state(state, route.query);
  }
  return route;
}

HttpRequest upstream_request(const LocalRequest& request, const Route& route, std::string body) {
  std::string base = route.server_url;
  while (base.ends_with('/'))
    base.pop_back();
  HttpRequest out;
  out.method = request.method;
  out.url = base + (request.target.empty() ? "/" : request.target);
  for (auto& [name, value] : forwarded_request_headers(request.headers))
    out.headers.push_back({std::move(name), std::move(value), false});
  if (route.token)
    out.headers.push_back({"Authorization", "Bearer " + *route.token, true});
  if (!body.empty())
    out.body = std::move(body);
  // The transfer as a whole has no time limit, since a long download may take as long as it needs;
  // the stall limit ends one that stops moving.
  out.total_timeout = std::chrono::seconds(0);
  out.stall_timeout = kUpstreamStall;
  out.path_as_is = true;
  out.receive_buffer = 256 * 1024;
  out.sink_every_status = true;
  return out;
}

// Lets a transfer still running go when the task ends before it (its frame
// destroyed at shutdown).
struct RelayAbandoner {
  std::shared_ptr<UpstreamRelay> relay;
  ~RelayAbandoner() {
    if (relay)
      relay->abandon();
  }
};

}  // namespace

asio::awaitable<void> local_api_proxy(const LocalApiState& api, Exchange& exchange) {
  const LocalRequest& request = exchange.request();
  // The token comes first, so a caller without it learns nothing about paths or accounts.
  if (!check_local_token(find_header(request.headers, kTokenHeader), api.token))
    co_return co_await exchange.reply(401, kBadTokenText);
  const std::string_view path = target_path(request.target);
  const std::optional<std::string> commit_repo = commit_repo_from_path(request.method, path);
  auto account = read_account_header(request.headers);
  if (!account)
    co_return co_await exchange.reply(400, kBadAccountHeaderText);
  switch (check_relay_path(path)) {
    case RelayPath::kAllowed:
      break;
    case RelayPath::kInvalid:
      co_return co_await exchange.reply(400, kInvalidPathText);
    case RelayPath::kForbidden: {
      const HeaderList marked{{std::string(kProxyErrorHeader), std::string(kForbiddenPathError)}};
      co_return co_await exchange.reply(403, "the desktop client does not relay sign-in requests",
                                        true, marked);
    }
  }

  Route route;
  {
    // The lock guard ends with this block, before any reply, config lookup or transfer.
    auto state = co_await api.app->read();
    route = choose_route(*state, *account, commit_repo);
  }
  if (!route.signed_in) {
    const HeaderList marked{{std::string(kProxyErrorHeader), "account-not-signed-in"}};
    const std::string text = fmt::format(
        "Account '{}' is not signed in on the desktop client. Sign into it via the Quarvane "
        "accounts panel.",
        **account);
    co_return co_await exchange.reply(401, text, false, marked);
  }
  // Only a commit from a named account gets this second lookup. It goes through run_blocking to
  // keep the work off the coroutine's own thread.
  if (commit_repo && !route.workspace && route.query.account_key) {
    route.workspace = co_await api.runtime->run_blocking(
        [&] { return resolve_workspace_in_account_config(route.config_folder, route.query); });
  }
  if (route.server_url.empty())
    co_return co_await exchange.reply(503, kNotConnected);
  if (!route.http)
    co_return co_await exchange.reply(502, "upstream: no server client");
  // Checked only when a token goes along: the bearer token is not sent to a server address this
  // check refuses.
  if (route.token) {
    if (auto allowed = check_bearer_destination(route.server_url); !allowed)
      co_return co_await exchange.reply(502, "upstream: " + allowed.error().message());
  }

  auto body = co_await exchange.read_body(kProxyBodyLimit);
  if (!body) {
    if (body.error().too_large)
      co_return co_await exchange.reply(413, "request body too large");
    co_return co_await exchange.reply(400, "read body: " + body.error().text);
  }
  // Kept only when the reply may refresh snapshots from it.
  std::string commit_body = route.workspace ? *body : std::string();

  const int socket = exchange.duplicate_socket();
  if (socket < 0)
    co_return co_await exchange.reply(500, "build response: cannot share the connection");
  // keep_alive() is read after the body, because a body left unread rules out another request on
  // the connection. The flag after it asks for the reply to be collected, which is wanted only
  // with a workspace to refresh.
  auto relay = std::make_shared<UpstreamRelay>(
      UpstreamRelay::Reply{socket, request.method, exchange.keep_alive(),
                           route.workspace.has_value(), kPluginStall, api.reply_senders});
  RelayAbandoner abandoner{relay};
  // The body is moved away here, which is why the commit's copy is made before.
  auto upstream = std::make_shared<HttpRequest>(upstream_request(request, route, std::move(*body)));
  upstream->head_sink = [relay](const HttpResponse& head) {
    return relay->on_head(head);
  };
  upstream->body_sink = [relay](std::string_view piece, const HttpResponse&) {
    return relay->on_body(piece);
  };
  // The job owns the relay, the request and a copy of the client, so none of them is lost under it
  // when this coroutine's frame is destroyed first.
  asio::post(*api.upstream_pool,
             [relay, upstream, http = *route.http] { relay->finish(http.send(*upstream)); });
  // The transfer writes the reply itself; the socket is not touched here
  // until it has ended.
  co_await relay->done();
  // The transfer has ended, so the guard is disarmed and does not abandon a finished relay.
  abandoner.relay.reset();

  if (relay->head_fault())
    co_return co_await exchange.reply(500, "build response: " + *relay->head_fault());
  UpstreamRelay::Outcome& outcome = relay->outcome();
  if (relay->streamed()) {
    if (!relay->complete())
      exchange.abandon();  // the plugin sees the reply cut short
    co_return;
  }
  if (!outcome)
    co_return co_await exchange.reply(502, "upstream: " + outcome.error().full_text());
  if (!relay->collecting()) {
    // The body broke off and nothing was streamed: the connection ends without a reply.
    if (outcome->body_error) {
      exchange.abandon();
      co_return;
    }
    // The head came only with the outcome (no head callback ran).
    auto begun = co_await exchange.start_reply(
        static_cast<unsigned>(outcome->status), passed_reply_headers(outcome->headers),
        content_length_of(*outcome), reply_has_body(request.method, outcome->status));
    // A failed start has written nothing, so a 500 can still go out. Once the head is written, a
    // failed write can only end the connection.
    if (!begun)
      co_return co_await exchange.reply(500, "build response: " + begun.error());
    if (!co_await exchange.write_body(outcome->body) || !co_await exchange.finish_reply())
      exchange.abandon();
    co_return;
  }
  // A collected reply has not been sent yet, so a body that broke off can still become a plain
  // 502.
  if (outcome->body_error) {
    co_return co_await exchange.reply(502,
                                      "read commit response: " + outcome->body_error->full_text());
  }

  // A commit accepted for a workspace here: its baselines are refreshed
  // before the plugin sees the reply.
  const HttpResponse& head = relay->head();
  std::string& collected = relay->collected();
  const std::filesystem::path root(*route.workspace);
  co_await api.runtime->run_blocking([&] { refresh_after_commit(root, commit_body, collected); });
  // The body is complete by now, so it is framed by the collected size, however the server framed
  // it.
  auto begun = co_await exchange.start_reply(static_cast<unsigned>(head.status),
                                             passed_reply_headers(head.headers), collected.size(),
                                             reply_has_body(request.method, head.status));
  if (!begun)
    co_return co_await exchange.reply(500, "build response: " + begun.error());
  if (!co_await exchange.write_body(collected) || !co_await exchange.finish_reply())
    exchange.abandon();
}

}  // namespace quarvane::desktop
