// Records of the administration dashboard, activity report, storage metrics
// and server statistics pages. Every integer is signed 64-bit.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_ADMIN_REPORT_RECORDS_H_
#define QUARVANE_RECORDS_ADMIN_REPORT_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace quarvane::records {

// Plain value types that carry the figures of the admin pages between JSON and the code that uses
// them. Three are containers: LeadDashboard holds a list of UserBreakdown, ActivityReport holds a
// list of UserActivityReport and one LockActivityReport, and StorageMetrics holds lists of
// LargestFile and GrowthEntry. ServerStats keeps raw JSON values instead of typed fields. The
// macro lists at the end give each struct its JSON form, with the nested records listed ahead of
// the record that contains them, and they have to be kept in step with the structs by hand.
struct UserBreakdown {
  std::string username;
  std::int64_t commits = 0;
  std::int64_t files_modified = 0;
  std::int64_t active_locks = 0;

  // Compares member by member, so a newly added member joins the comparison by itself, unlike the
  // JSON list below.
  bool operator==(const UserBreakdown&) const = default;
};

// A repository's lead dashboard; `active_users` and `active_locks` are counts.
struct LeadDashboard {
  std::int64_t wip_count = 0;
  std::int64_t commits_this_week = 0;
  std::int64_t active_users = 0;
  std::int64_t member_count = 0;
  std::int64_t active_locks = 0;
  // Order counts in equality: the same users in a different sequence make two dashboards unequal.
  std::vector<UserBreakdown> per_user;

  bool operator==(const LeadDashboard&) const = default;
};

struct UserActivityReport {
  std::string username;
  std::int64_t commits = 0;
  std::int64_t files_modified = 0;

  bool operator==(const UserActivityReport&) const = default;
};

struct LockActivityReport {
  std::int64_t total_locks_acquired = 0;
  std::int64_t current_active_locks = 0;

  bool operator==(const LockActivityReport&) const = default;
};

// A repository's activity over a period.
struct ActivityReport {
  // Both ends of the period stay text; nothing here parses them or checks that the start precedes
  // the end.
  std::string period_from;
  std::string period_to;
  std::int64_t total_commits = 0;
  std::int64_t total_files_changed = 0;
  std::int64_t total_active_users = 0;
  std::vector<UserActivityReport> per_user;
  // Held by value, so a default-constructed report has zero counts here, not a missing block.
  LockActivityReport lock_stats;

  bool operator==(const ActivityReport&) const = default;
};

struct LargestFile {
  std::string path;
  std::int64_t size_bytes = 0;
  std::int64_t revision_count = 0;

  bool operator==(const LargestFile&) const = default;
};

struct GrowthEntry {
  std::string date;
  std::int64_t cumulative_size = 0;
  std::int64_t revision_count = 0;

  bool operator==(const GrowthEntry&) const = default;
};

// A repository's storage figures. `dedup_ratio` takes any JSON number.
struct StorageMetrics {
  std::int64_t total_size_bytes = 0;
  std::int64_t compressed_size_bytes = 0;
  // Equality on this member is exact floating-point comparison, so ratios that differ only by
  // rounding make the whole record unequal.
  double dedup_ratio = 0.0;
  std::int64_t total_files = 0;
  std::int64_t total_revisions = 0;
  std::int64_t total_chunks = 0;
  std::vector<LargestFile> largest_files;
  std::vector<GrowthEntry> growth_trend;

  bool operator==(const StorageMetrics&) const = default;
};

// Server-wide statistics; each member is opaque, required, and may be null.
struct ServerStats {
  // Typed as raw JSON, so the inner shape of these members is not checked here and is left to
  // whoever reads them.
  json::JsonValue users;
  json::JsonValue repositories;
  json::JsonValue files;
  json::JsonValue locks;
  json::JsonValue storage;

  bool operator==(const ServerStats&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(UserBreakdown, QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(commits),
                     QUARVANE_JSON_FIELD(files_modified), QUARVANE_JSON_FIELD(active_locks));

// Position matters in the array form: [3, 12, 4, 9, 2, []] gives wip_count 3, commits_this_week
// 12, active_users 4, member_count 9 and active_locks 2. The first five share one type, so
// swapping two entries would misplace values without a type error.
QUARVANE_JSON_RECORD(LeadDashboard, QUARVANE_JSON_FIELD(wip_count),
                     QUARVANE_JSON_FIELD(commits_this_week), QUARVANE_JSON_FIELD(active_users),
                     QUARVANE_JSON_FIELD(member_count), QUARVANE_JSON_FIELD(active_locks),
                     QUARVANE_JSON_FIELD(per_user));

QUARVANE_JSON_RECORD(UserActivityReport, QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(commits), QUARVANE_JSON_FIELD(files_modified));

QUARVANE_JSON_RECORD(LockActivityReport, QUARVANE_JSON_FIELD(total_locks_acquired),
                     QUARVANE_JSON_FIELD(current_active_locks));

// lock_stats is a single nested record, while per_user is a list of them.
QUARVANE_JSON_RECORD(ActivityReport, QUARVANE_JSON_FIELD(period_from),
                     QUARVANE_JSON_FIELD(period_to), QUARVANE_JSON_FIELD(total_commits),
                     QUARVANE_JSON_FIELD(total_files_changed),
                     QUARVANE_JSON_FIELD(total_active_users), QUARVANE_JSON_FIELD(per_user),
                     QUARVANE_JSON_FIELD(lock_stats));

QUARVANE_JSON_RECORD(LargestFile, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(size_bytes),
                     QUARVANE_JSON_FIELD(revision_count));

QUARVANE_JSON_RECORD(GrowthEntry, QUARVANE_JSON_FIELD(date), QUARVANE_JSON_FIELD(cumulative_size),
                     QUARVANE_JSON_FIELD(revision_count));

// No entry is marked as defaulted, so the zero initialisers in the struct do not stand in for a
// key absent from the reply.
QUARVANE_JSON_RECORD(StorageMetrics, QUARVANE_JSON_FIELD(total_size_bytes),
                     QUARVANE_JSON_FIELD(compressed_size_bytes), QUARVANE_JSON_FIELD(dedup_ratio),
                     QUARVANE_JSON_FIELD(total_files), QUARVANE_JSON_FIELD(total_revisions),
                     QUARVANE_JSON_FIELD(total_chunks), QUARVANE_JSON_FIELD(largest_files),
                     QUARVANE_JSON_FIELD(growth_trend));

// Five nulls are valid input and leave the same content as a default-constructed ServerStats, so
// the two cannot be told apart afterwards.
QUARVANE_JSON_RECORD(ServerStats, QUARVANE_JSON_FIELD(users), QUARVANE_JSON_FIELD(repositories),
                     QUARVANE_JSON_FIELD(files), QUARVANE_JSON_FIELD(locks),
                     QUARVANE_JSON_FIELD(storage));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_ADMIN_REPORT_RECORDS_H_
