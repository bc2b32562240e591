// WatchStore: each user's watch list (path patterns per repository, "*"
// within a path segment, "**" across) and the notifications it raises: a
// commit of another user that touches a watched path gives the watcher one
// "checkin" notification. Commits are read from the repository history when
// the watcher's notifications are asked for, so the commit path needs no
// hook; a commit made before the watch raises nothing. One mutex guards
// everything.
#ifndef QUARVANE_TESTS_SERVER_WATCHLIST_WATCH_STORE_H_
#define QUARVANE_TESTS_SERVER_WATCHLIST_WATCH_STORE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"
#include "repositories/repository_store.h"

namespace quarvane::test_server {

class WatchStore {
 public:
  // The commits of a repository, newest first, as its history lists them.
  using History = std::function<nlohmann::json(const std::string& repo)>;
  explicit WatchStore(History history) : history_(std::move(history)) {}

  nlohmann::json watches(const std::string& repo, const Actor& actor);
  ApiResult<nlohmann::json> add_watch(const std::string& repo, const Actor& actor,
                                      const nlohmann::json& body, std::int64_t now);
  // 404 unless the actor's own watch in that repository.
  ApiResult<nlohmann::json> remove_watch(const std::string& repo, const Actor& actor,
                                         std::int64_t watch);

  nlohmann::json notifications(const Actor& actor, std::int64_t limit, std::int64_t offset,
                               bool unread_only, std::int64_t now);
  std::int64_t unread_count(const Actor& actor, std::int64_t now);
  // Ids of other users' notifications are ignored.
  ApiResult<nlohmann::json> mark_read(const Actor& actor, const nlohmann::json& body);

 private:
  struct Watch {
    nlohmann::json entry;        // WatchEntry
    std::set<std::string> seen;  // commits already looked at
  };
  // Raises the notifications of commits not yet seen by the actor's watches.
  void catch_up_locked(const Actor& actor, std::int64_t now);

  History history_;
  std::mutex mu_;
  std::vector<Watch> watches_;
  std::vector<nlohmann::json> notifications_;  // NotificationInfo, oldest first
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_WATCHLIST_WATCH_STORE_H_
