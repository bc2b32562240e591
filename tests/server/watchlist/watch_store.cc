/*
 * Keeps watches and notifications in memory and turns new commits into notifications only when a
 * user asks. Adding a watch records the hashes already in the repository's history; a later list
 * or count call runs the catch-up, which appends notifications for matching commits not among
 * those hashes, and then reads the result. The lock is held through both steps, so two requests
 * cannot raise the same commit twice for one watch.
 */
#include "watchlist/watch_store.h"

#include <algorithm>

#include "control/fault_plan.h"
#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

std::set<std::string> hashes_of(const json& history) {
  std::set<std::string> hashes;
  for (const json& commit : history)
    hashes.insert(commit.value("commit_hash", std::string()));
  return hashes;
}

}  // namespace

json WatchStore::watches(const std::string& repo, const Actor& actor) {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (const Watch& w : watches_) {
    // The stored id is a number and dump() gives its digits, so 7 matches the text "7" but not
    // "07".
    if (w.entry["user_id"] == actor.id && w.entry["repository_id"].dump() == repo)
      list.push_back(w.entry);
  }
  return list;
}

ApiResult<json> WatchStore::add_watch(const std::string& repo, const Actor& actor, const json& body,
                                      std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto pattern = required(text_field(body, "path_pattern"), "path_pattern");
  if (!pattern)
    return std::unexpected(pattern.error());
  auto notify_on = required(text_list_field(body, "notify_on"), "notify_on");
  if (!notify_on)
    return std::unexpected(notify_on.error());
  // Read before the lock, so a slow history does not hold up other calls here. A commit that lands
  // after this read is not in the set and will count as new.
  std::set<std::string> seen = hashes_of(history_(repo));
  std::lock_guard lock(mu_);
  // stoll throws on text that is no number, so repo must be a checked id. Watches and
  // notifications share one counter: if the first watch gets 1, a notification raised next gets 2.
  json entry = {
      {"id", next_id_++},         {"user_id", actor.id},     {"repository_id", std::stoll(repo)},
      {"path_pattern", *pattern}, {"notify_on", *notify_on}, {"created_at", format_rfc3339(now)}};
  watches_.push_back({entry, std::move(seen)});
  return entry;
}

// The watch's seen hashes go with it, so commits not yet caught up raise nothing through it;
// notifications already raised stay.
ApiResult<json> WatchStore::remove_watch(const std::string& repo, const Actor& actor,
                                         std::int64_t watch) {
  std::lock_guard lock(mu_);
  auto removed = std::erase_if(watches_, [&](const Watch& w) {
    return w.entry["id"] == watch && w.entry["user_id"] == actor.id &&
           w.entry["repository_id"].dump() == repo;
  });
  if (removed == 0)
    return std::unexpected(ApiFailure::not_found("Watch not found"));
  return json(nullptr);
}

// Call with mu_ held. history_ runs under that lock, so it must not call back into this store.
void WatchStore::catch_up_locked(const Actor& actor, std::int64_t now) {
  for (Watch& w : watches_) {
    if (w.entry["user_id"] != actor.id)
      continue;
    const json& notify_on = w.entry["notify_on"];
    if (std::ranges::find(notify_on, json("checkin")) == notify_on.end())
      continue;
    std::string repo = w.entry["repository_id"].dump();
    json history = history_(repo);
    std::string pattern = w.entry["path_pattern"];
    // Oldest first, so notifications come in the order of the commits.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      std::string hash = it->value("commit_hash", std::string());
      // Marks the commit as seen before the author and path tests, so one that fails them is not
      // looked at again.
      if (!w.seen.insert(hash).second)
        continue;
      std::string author = it->value("author", std::string());
      if (author == actor.username)
        continue;
      json matched = json::array();
      for (const json& file : (*it)["files"]) {
        std::string path = file.value("path", std::string());
        if (route_pattern_matches(pattern, path))
          matched.push_back(path);
      }
      if (matched.empty())
        continue;
      // One notification per watch and commit however many files match: three matches give "3
      // watched file(s)". created_at is the time of this catch-up, not of the commit.
      notifications_.push_back(
          {{"id", next_id_++},
           {"user_id", actor.id},
           {"repository_id", w.entry["repository_id"]},
           {"event_type", "checkin"},
           {"message", author + " checked in " + std::to_string(matched.size()) +
                           " watched file(s): " + it->value("message", std::string())},
           {"details", {{"commit_hash", hash}, {"author", author}, {"files", matched}}},
           {"is_read", false},
           {"created_at", format_rfc3339(now)}});
    }
  }
}

// Walks from the newest back, and offset counts only entries that pass the filter. With the user's
// ids 5, 6, 7, offset 1 and limit 2, it skips 7 and returns 6 and 5. A negative limit means no
// cap; 0 gives an empty list.
json WatchStore::notifications(const Actor& actor, std::int64_t limit, std::int64_t offset,
                               bool unread_only, std::int64_t now) {
  std::lock_guard lock(mu_);
  catch_up_locked(actor, now);
  json list = json::array();
  std::int64_t skipped = 0;
  for (auto it = notifications_.rbegin(); it != notifications_.rend(); ++it) {
    if (limit >= 0 && static_cast<std::int64_t>(list.size()) >= limit)
      break;
    if ((*it)["user_id"] != actor.id || (unread_only && (*it)["is_read"] == true))
      continue;
    if (skipped++ < offset)
      continue;
    list.push_back(*it);
  }
  return list;
}

std::int64_t WatchStore::unread_count(const Actor& actor, std::int64_t now) {
  std::lock_guard lock(mu_);
  catch_up_locked(actor, now);
  return std::ranges::count_if(notifications_, [&](const json& n) {
    return n["user_id"] == actor.id && n["is_read"] == false;
  });
}

ApiResult<json> WatchStore::mark_read(const Actor& actor, const json& body) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto ids = required(int_list_field(body, "notification_ids"), "notification_ids");
  if (!ids)
    return std::unexpected(ids.error());
  std::lock_guard lock(mu_);
  for (json& n : notifications_) {
    if (n["user_id"] == actor.id &&
        std::ranges::find(*ids, n["id"].get<std::int64_t>()) != ids->end())
      n["is_read"] = true;
  }
  return json(nullptr);
}

}  // namespace quarvane::test_server
