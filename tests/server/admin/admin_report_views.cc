/*
 * Turns the recorded facts of repositories into the figures of the dashboard, storage, activity
 * and server reports. Each report is computed afresh from the facts passed in, with the time given
 * by the caller, and nothing is kept between calls. Maps keyed by user, day or chunk hash gather
 * the figures in a first pass, and the JSON is written from them in key order. Files are expected
 * to have at least one version, the newest last.
 */
#include "admin/admin_report_views.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "common/rfc3339.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;

// A lock that expires exactly now is no longer live.
bool live(const RepositoryFacts::Lock& lock, std::int64_t now) {
  return lock.expires_at > now;
}

// Per user: commits, the distinct paths they touched, live locks.
struct UserFigures {
  std::int64_t commits = 0;
  // A set, so a path touched by several commits of one user counts once for that user.
  std::set<std::string> paths;
  std::int64_t locks = 0;
};

std::map<std::string, UserFigures> commits_by_user(const RepositoryFacts& repo, std::int64_t from,
                                                   std::int64_t to) {
  std::map<std::string, UserFigures> out;
  for (const RepositoryFacts::Commit& c : repo.commits) {
    // Both bounds belong to the period.
    if (c.created_at < from || c.created_at > to)
      continue;
    // The entry is made on first use, so an author without a commit in the period does not appear
    // at all.
    UserFigures& user = out[c.author];
    ++user.commits;
    user.paths.insert(c.paths.begin(), c.paths.end());
  }
  return out;
}

std::int64_t live_locks(const RepositoryFacts& repo, std::int64_t now) {
  return std::count_if(repo.locks.begin(), repo.locks.end(),
                       [&](const RepositoryFacts::Lock& l) { return live(l, now); });
}

std::string day_of(std::int64_t unix_seconds) {
  // The first ten characters of the timestamp are its date.
  return format_rfc3339(unix_seconds).substr(0, 10);
}

// A bound as unix seconds: a date is its first second, or its last when it
// ends the period.
std::optional<std::int64_t> bound_of(const std::string& text, bool end) {
  // Ten characters are taken for a date without a time and completed to midnight UTC; any other
  // length must be a full timestamp.
  bool date = text.size() == 10;
  auto parsed = common::parse_rfc3339(date ? text + "T00:00:00Z" : text);
  if (!parsed)
    return std::nullopt;
  std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch()).count();
  // An end date gets 86399 seconds added, so commits of that whole day are still inside the
  // inclusive bound.
  return date && end ? seconds + kDay - 1 : seconds;
}

std::int64_t sum_sizes(const std::vector<ChunkRef>& refs) {
  std::int64_t total = 0;
  for (const ChunkRef& c : refs)
    total += static_cast<std::int64_t>(c.size);
  return total;
}

}  // namespace

json lead_dashboard(const RepositoryFacts& repo, std::int64_t member_count, std::int64_t now) {
  // The week is the last 604800 seconds up to now, not a calendar week.
  std::map<std::string, UserFigures> users = commits_by_user(repo, now - kWeek, now);
  std::int64_t commits = 0;
  for (const auto& [name, figures] : users)
    commits += figures.commits;
  std::map<std::string, std::int64_t> last_change;
  // Relies on each file having a version; a deletion counts as a change too.
  for (const RepositoryFacts::File& f : repo.files)
    last_change[f.path] = f.versions.back().created_at;
  std::int64_t wip = 0;
  for (const RepositoryFacts::Lock& l : repo.locks) {
    if (!live(l, now))
      continue;
    // Adds an entry for a holder who has not committed this week, so active_users counts those who
    // committed or hold a live lock.
    users[l.username].locks++;
    auto changed = last_change.find(l.path);
    // A lock is work in progress while its path has no recorded file, or was last changed before
    // the lock was taken. With a lock taken at 100, a change at 90 counts it and a change at 100
    // does not.
    wip += changed == last_change.end() || changed->second < l.acquired_at;
  }
  json per_user = json::array();
  for (const auto& [name, figures] : users) {
    per_user.push_back({{"username", name},
                        {"commits", figures.commits},
                        {"files_modified", figures.paths.size()},
                        {"active_locks", figures.locks}});
  }
  return {{"wip_count", wip},
          {"commits_this_week", commits},
          {"active_users", users.size()},
          {"member_count", member_count},
          {"active_locks", live_locks(repo, now)},
          {"per_user", std::move(per_user)}};
}

json storage_metrics(const RepositoryFacts& repo, ChunkStore& chunks) {
  std::int64_t total_size = 0;
  std::int64_t referenced = 0;
  std::int64_t revisions = 0;
  std::int64_t live_files = 0;
  // Emplace keeps the first entry of a hash, so a chunk shared by many versions is measured once
  // here but every time in referenced.
  std::map<std::string, std::uint64_t> distinct;                      // hash -> plain size
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> days;  // size, revisions
  std::vector<const RepositoryFacts::File*> largest;
  for (const RepositoryFacts::File& f : repo.files) {
    for (const FileVersion& v : f.versions) {
      ++revisions;
      // A deletion counts as a revision but adds no size, and no revision to its day; the growth
      // trend's counts can therefore add up to less than total_revisions.
      if (v.is_delete)
        continue;
      total_size += static_cast<std::int64_t>(v.size);
      referenced += sum_sizes(v.chunks);
      for (const ChunkRef& c : v.chunks)
        distinct.emplace(c.hash, c.size);
      auto& day = days[day_of(v.created_at)];
      day.first += static_cast<std::int64_t>(v.size);
      ++day.second;
    }
    // A file whose newest version is a deletion is not live, though its earlier versions stay in
    // the size totals.
    if (!f.versions.back().is_delete) {
      ++live_files;
      largest.push_back(&f);
    }
  }
  std::int64_t distinct_bytes = 0;
  std::int64_t compressed = 0;
  for (const auto& [hash, size] : distinct) {
    distinct_bytes += static_cast<std::int64_t>(size);
    // A chunk for which the store gives no frame size counts with its plain size.
    compressed += static_cast<std::int64_t>(chunks.frame_size(hash).value_or(size));
  }
  // Equal sizes are ordered by path, so the list comes out the same each time.
  std::sort(largest.begin(), largest.end(), [](const auto* a, const auto* b) {
    std::uint64_t sa = a->versions.back().size, sb = b->versions.back().size;
    return sa != sb ? sa > sb : a->path < b->path;
  });
  // The minimum matters: resizing a shorter list to 10 would fill it up with null pointers, which
  // the loop below would follow.
  largest.resize(std::min<std::size_t>(largest.size(), 10));
  json top = json::array();
  for (const RepositoryFacts::File* f : largest) {
    top.push_back({{"path", f->path},
                   {"size_bytes", f->versions.back().size},
                   {"revision_count", f->versions.size()}});
  }
  json growth = json::array();
  // The map yields the days in date order, which the running total needs: 100 bytes on one day and
  // 50 on the next give 100, then 150. Days without a stored version have no entry.
  std::int64_t cumulative = 0;
  for (const auto& [date, day] : days) {
    cumulative += day.first;
    growth.push_back(
        {{"date", date}, {"cumulative_size", cumulative}, {"revision_count", day.second}});
  }
  // Referenced bytes over distinct bytes: 300 referenced from 100 distinct gives 3.0. Without
  // chunks it is 0.0, which avoids a division by zero.
  double ratio = distinct_bytes == 0
                     ? 0.0
                     : static_cast<double>(referenced) / static_cast<double>(distinct_bytes);
  return {{"total_size_bytes", total_size},
          {"compressed_size_bytes", compressed},
          {"dedup_ratio", ratio},
          {"total_files", live_files},
          {"total_revisions", revisions},
          {"total_chunks", distinct.size()},
          {"largest_files", std::move(top)},
          {"growth_trend", std::move(growth)}};
}

ApiResult<json> activity_report(const RepositoryFacts& repo, const std::optional<std::string>& from,
                                const std::optional<std::string>& to, std::int64_t now) {
  // Without bounds the report covers the 30 days up to now; a start alone runs up to now.
  std::int64_t end = now;
  std::int64_t start = now - 30 * kDay;
  if (to) {
    auto parsed = bound_of(*to, true);
    if (!parsed)
      return std::unexpected(ApiFailure::bad_request("Invalid date: " + *to));
    end = *parsed;
  }
  if (from) {
    auto parsed = bound_of(*from, false);
    if (!parsed)
      return std::unexpected(ApiFailure::bad_request("Invalid date: " + *from));
    start = *parsed;
  } else if (to) {
    // With only an end given, the 30 days are counted back from that end and not from now.
    start = end - 30 * kDay;
  }
  // Equal bounds are allowed, and the same date given twice covers that one day.
  if (start > end)
    return std::unexpected(ApiFailure::bad_request("The period ends before it starts"));
  std::map<std::string, UserFigures> users = commits_by_user(repo, start, end);
  std::int64_t commits = 0;
  // Merged over all users, so a path changed by two of them counts once here but once for each in
  // per_user.
  std::set<std::string> changed;
  json per_user = json::array();
  for (const auto& [name, figures] : users) {
    commits += figures.commits;
    changed.insert(figures.paths.begin(), figures.paths.end());
    per_user.push_back({{"username", name},
                        {"commits", figures.commits},
                        {"files_modified", figures.paths.size()}});
  }
  std::int64_t acquired =
      std::count_if(repo.lock_acquisitions.begin(), repo.lock_acquisitions.end(),
                    [&](std::int64_t at) { return at >= start && at <= end; });
  // The bounds are echoed as the caller wrote them, or as a date when left out. The active locks
  // are those at now, even if the period ended earlier.
  return json{
      {"period_from", from.value_or(day_of(start))},
      {"period_to", to.value_or(day_of(end))},
      {"total_commits", commits},
      {"total_files_changed", changed.size()},
      {"total_active_users", users.size()},
      {"per_user", std::move(per_user)},
      {"lock_stats",
       {{"total_locks_acquired", acquired}, {"current_active_locks", live_locks(repo, now)}}}};
}

json server_stats(const std::vector<RepositoryFacts>& repos, const std::vector<UserAccount>& users,
                  ChunkStore& chunks, const std::filesystem::path& disk, std::int64_t now) {
  std::int64_t active_users = 0;
  std::int64_t admins = 0;
  for (const UserAccount& u : users) {
    active_users += u.is_active;
    admins += u.role == "admin";
  }
  std::int64_t active_repos = 0;
  std::int64_t files = 0;
  std::int64_t with_revisions = 0;
  std::int64_t live = 0;
  std::int64_t expired_today = 0;
  std::int64_t referenced = 0;
  // Shared by all repositories, so a chunk used in two of them is counted once.
  std::map<std::string, std::uint64_t> distinct;
  // Midnight UTC of the current day: a now of 200000 leaves 27200 over, which gives 172800.
  const std::int64_t today = now - now % kDay;
  for (const RepositoryFacts& r : repos) {
    active_repos += r.is_active;
    for (const RepositoryFacts::File& f : r.files) {
      // Counts files whose newest version is a deletion too, unlike total_files in the storage
      // metrics.
      ++files;
      with_revisions += f.versions.size() > 1;
      for (const FileVersion& v : f.versions) {
        referenced += sum_sizes(v.chunks);
        for (const ChunkRef& c : v.chunks)
          distinct.emplace(c.hash, c.size);
      }
    }
    for (const RepositoryFacts::Lock& l : r.locks) {
      // The local counter hides the function of the same name, so the comparison is written out
      // here.
      live += l.expires_at > now;
      expired_today += l.expires_at <= now && l.expires_at >= today;
    }
  }
  std::int64_t distinct_bytes = 0;
  for (const auto& [hash, size] : distinct)
    distinct_bytes += static_cast<std::int64_t>(size);
  // With an error code the call reports failure instead of throwing, and both disk figures are
  // then answered as 0.
  std::error_code ec;
  std::filesystem::space_info space = std::filesystem::space(disk, ec);
  // The total size here is that of the distinct chunks, and the deduplicated bytes are what
  // sharing saves: 300 referenced less 100 distinct gives 200. The chunk count comes from the
  // store itself, not from the versions walked above.
  return {{"users", {{"total", users.size()}, {"active", active_users}, {"admins", admins}}},
          {"repositories", {{"total", repos.size()}, {"active", active_repos}}},
          {"files", {{"total", files}, {"with_revisions", with_revisions}}},
          {"locks", {{"active", live}, {"expired_today", expired_today}}},
          {"storage",
           {{"total_size_bytes", distinct_bytes},
            {"total_chunks", chunks.count()},
            {"deduplicated_bytes", referenced - distinct_bytes},
            {"disk_total_bytes", ec ? 0 : space.capacity},
            {"disk_free_bytes", ec ? 0 : space.available}}}};
}

}  // namespace quarvane::test_server
