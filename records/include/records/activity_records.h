// Records of a repository's activity views (dashboard, change heat map,
// activity calendar, commit timeline) and of the signed-in user's watch-list
// notifications. Every integer is signed 64-bit; times are the server's text.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_ACTIVITY_RECORDS_H_
#define QUARVANE_RECORDS_ACTIVITY_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace quarvane::records {

struct RecentCheckin {
  std::string commit_hash;
  std::string username;
  std::string message;
  std::int64_t file_count = 0;
  std::string created_at;

  bool operator==(const RecentCheckin&) const = default;
};

struct ActiveLockEntry {
  std::string path;
  std::string username;
  std::string locked_at;
  std::string expires_at;

  bool operator==(const ActiveLockEntry&) const = default;
};

struct ActiveUserEntry {
  std::string username;
  std::int64_t commit_count = 0;
  std::string last_activity;

  bool operator==(const ActiveUserEntry&) const = default;
};

// The repository's activity dashboard. Its `active_locks` and `active_users`
// are lists, unlike the counts of the same names in LeadDashboard.
struct ActivityDashboard {
  std::vector<RecentCheckin> recent_checkins;
  std::vector<ActiveLockEntry> active_locks;
  std::vector<ActiveUserEntry> active_users;

  bool operator==(const ActivityDashboard&) const = default;
};

// Number of changes under one path prefix.
struct HeatmapEntry {
  std::string path_prefix;
  std::int64_t change_count = 0;

  bool operator==(const HeatmapEntry&) const = default;
};

// Number of commits on one day.
struct CalendarEntry {
  std::string date;
  std::int64_t count = 0;

  bool operator==(const CalendarEntry&) const = default;
};

struct TimelineCommit {
  std::string commit_hash;
  std::string username;
  std::string message;
  std::int64_t file_count = 0;
  std::string created_at;
  std::vector<std::string> files;

  bool operator==(const TimelineCommit&) const = default;
};

// One page of the commit timeline.
struct TimelineResponse {
  std::vector<TimelineCommit> commits;
  std::int64_t total = 0;
  std::int64_t page = 0;
  std::int64_t page_size = 0;

  bool operator==(const TimelineResponse&) const = default;
};

// One watch-list notification. `details` is any JSON value; null or absent
// gives none.
struct NotificationInfo {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::int64_t repository_id = 0;
  std::string event_type;
  std::string message;
  std::optional<json::JsonValue> details;
  bool is_read = false;
  std::string created_at;

  bool operator==(const NotificationInfo&) const = default;
};

struct UnreadCount {
  std::int64_t count = 0;

  bool operator==(const UnreadCount&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(RecentCheckin, QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(message), QUARVANE_JSON_FIELD(file_count),
                     QUARVANE_JSON_FIELD(created_at));

QUARVANE_JSON_RECORD(ActiveLockEntry, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(locked_at), QUARVANE_JSON_FIELD(expires_at));

QUARVANE_JSON_RECORD(ActiveUserEntry, QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(commit_count), QUARVANE_JSON_FIELD(last_activity));

QUARVANE_JSON_RECORD(ActivityDashboard, QUARVANE_JSON_FIELD(recent_checkins),
                     QUARVANE_JSON_FIELD(active_locks), QUARVANE_JSON_FIELD(active_users));

QUARVANE_JSON_RECORD(HeatmapEntry, QUARVANE_JSON_FIELD(path_prefix),
                     QUARVANE_JSON_FIELD(change_count));

QUARVANE_JSON_RECORD(CalendarEntry, QUARVANE_JSON_FIELD(date), QUARVANE_JSON_FIELD(count));

QUARVANE_JSON_RECORD(TimelineCommit, QUARVANE_JSON_FIELD(commit_hash),
                     QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(message),
                     QUARVANE_JSON_FIELD(file_count), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(files));

QUARVANE_JSON_RECORD(TimelineResponse, QUARVANE_JSON_FIELD(commits), QUARVANE_JSON_FIELD(total),
                     QUARVANE_JSON_FIELD(page), QUARVANE_JSON_FIELD(page_size));

QUARVANE_JSON_RECORD(NotificationInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(user_id),
                     QUARVANE_JSON_FIELD(repository_id), QUARVANE_JSON_FIELD(event_type),
                     QUARVANE_JSON_FIELD(message), QUARVANE_JSON_FIELD(details),
                     QUARVANE_JSON_FIELD(is_read), QUARVANE_JSON_FIELD(created_at));

QUARVANE_JSON_RECORD(UnreadCount, QUARVANE_JSON_FIELD(count));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_ACTIVITY_RECORDS_H_
