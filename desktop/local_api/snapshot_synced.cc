/*
 * Answers a sync report in stages, each of which replies and ends the request if it fails: token,
 * account header, body, JSON, workspace folder. The folder is looked up in the in-memory state
 * first and, for a named account, then in that account's config. Only then are the listed
 * revisions filtered against the checkouts and recorded as baselines, with disk work handed to
 * run_blocking.
 */
#include "desktop/local_api/snapshot_synced.h"

#include <set>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/local_api/workspace_resolution.h"
#include "json/json.h"
#include "workspace/checkouts.h"
#include "workspace/snapshot_files.h"

namespace quarvane::desktop {
namespace {

// Used both for an account without a session and for a repository without a folder, so the plugin
// gets the same 404 in either case.
constexpr std::string_view kNoWorkspace = "no local workspace matches this account + repo";

// The entries worth recording, and how many were dropped because the file
// is checked out.
struct Taken {
  std::vector<workspace::SnapshotEntry> entries;
  std::size_t checked_out = 0;
};

// Filters the list in its given order. Entries with an empty path or a revision below 1 are
// dropped uncounted; checked-out ones are counted for the log.
Taken take_entries(const std::filesystem::path& root, const std::vector<SyncedRevision>& listed) {
  Taken taken;
  std::set<std::string> checked_out;
  bool loaded = false;
  for (const SyncedRevision& entry : listed) {
    if (entry.path.empty() || entry.revision_number < 1)
      continue;
    // Loaded at the first usable entry, so a list without one reads no checkout records.
    if (!loaded) {
      checked_out = workspace::load_all_checkouts(root);
      loaded = true;
    }
    if (checked_out.contains(entry.path)) {
      ++taken.checked_out;
      continue;
    }
    taken.entries.emplace_back(entry.path, entry.revision_number);
  }
  return taken;
}

}  // namespace

asio::awaitable<void> snapshot_synced(const LocalApiState& api, Exchange& exchange) {
  const LocalRequest& request = exchange.request();
  // Comes before the body is read, so a caller without the token cannot make the endpoint buffer
  // up to the 4 MiB limit.
  if (!check_local_token(find_header(request.headers, kTokenHeader), api.token))
    co_return co_await exchange.reply(401, kBadTokenText);
  auto account = read_account_header(request.headers);
  if (!account)
    co_return co_await exchange.reply(400, kBadAccountHeaderText);
  auto body = co_await exchange.read_body(kSnapshotSyncedBodyLimit);
  if (!body)
    co_return co_await exchange.reply(400, "read body: " + body.error().text);
  auto parsed = json::decode_json<SnapshotSyncedBody>(*body);
  if (!parsed)
    co_return co_await exchange.reply(400, "bad JSON: " + parsed.error().text());

  WorkspaceQuery query{parsed->repo_id, *account, {}, {}};
  std::optional<std::string> folder;
  std::optional<std::filesystem::path> config_folder;
  // Stays true when no account is named; that case uses the default server and needs no session.
  bool signed_in = true;
  {
    // The scope ends the hold on the state before any reply or disk work. What is needed later,
    // including the config folder, is copied out.
    auto state = co_await api.app->read();
    if (query.account_key) {
      auto session = state->sessions.find(*query.account_key);
      signed_in = session != state->sessions.end();
      if (signed_in) {
        query.server_url = session->second.server_url;
        query.username = session->second.username;
      }
    } else {
      query.server_url = state->config.default_server_url;
    }
    if (signed_in)
      folder = resolve_workspace_in_state(*state, query);
    config_folder = state->config_folder;
  }
  if (!signed_in)
    co_return co_await exchange.reply(404, kNoWorkspace);
  if (!folder && query.account_key) {
    // The job refers to locals of this coroutine, so they must stay alive until it has finished.
    folder = co_await api.runtime->run_blocking(
        [&] { return resolve_workspace_in_account_config(config_folder, query); });
  }
  if (!folder)
    co_return co_await exchange.reply(404, kNoWorkspace);

  const std::filesystem::path root(*folder);
  // The checkout lookup and the recording share one job, keeping the gap between them short. With
  // nothing left to record, the snapshots are not touched.
  Taken taken = co_await api.runtime->run_blocking([&] {
    Taken t = take_entries(root, parsed->revisions);
    if (!t.entries.empty())
      workspace::snapshot_files_with_revisions(root, t.entries);
    return t;
  });
  if (taken.checked_out > 0) {
    log::info(kLocalApiLogTarget,
              fmt::format("local-api: left {} checked-out file(s) of a UE-side sync "
                          "as they were",
                          taken.checked_out));
  }
  if (!taken.entries.empty()) {
    log::info(kLocalApiLogTarget,
              fmt::format("local-api: refreshed {} snapshot baseline(s) after a UE-side sync",
                          taken.entries.size()));
  }
  // Also the answer when nothing was recorded. Of three entries, one checked out and one at
  // revision 0, a single baseline is refreshed and the plugin still sees "ok".
  co_await exchange.reply(200, "ok");
}

}  // namespace quarvane::desktop
