/*
 * Turns a repository's commit list, and for the dashboard its locks, into the JSON of four views.
 * The functions share no state: each walks the history it is given and builds a new value. The
 * dashboard and the timeline keep the order of their input, so the caller must pass the newest
 * commits first, while the heatmap and the calendar only count and do not depend on it. Counts are
 * gathered in ordered maps, whose key order becomes the order of the output unless it is sorted
 * again.
 */
#include "activity/activity_views.h"

#include <algorithm>
#include <map>
#include <vector>

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// A missing key reads as empty text, which sorts before any real time. A key that is present but
// holds something other than a string, null included, makes the JSON library throw.
std::string text(const json& value, const char* key) {
  return value.value(key, std::string());
}

}  // namespace

json activity_dashboard(const json& history, const json& locks) {
  json recent = json::array();
  std::map<std::string, std::pair<std::int64_t, std::string>> users;  // commits, latest
  for (const json& commit : history) {
    // Only the list stops at ten. The loop goes on through the whole history for the totals per
    // author, so twelve commits by one author give ten entries and a count of 12.
    if (recent.size() < 10) {
      recent.push_back({{"commit_hash", text(commit, "commit_hash")},
                        {"username", text(commit, "author")},
                        {"message", text(commit, "message")},
                        {"file_count", commit["files"].size()},
                        {"created_at", text(commit, "created_at")}});
    }
    // The first commit of an author creates the entry with count 0 and empty text, and the names
    // bind to the entry itself, so the updates below stay in the map.
    auto& [count, latest] = users[text(commit, "author")];
    ++count;
    latest = std::max(latest, text(commit, "created_at"));
  }
  json active_locks = json::array();
  for (const json& lock : locks) {
    active_locks.push_back({{"path", text(lock, "file_path")},
                            {"username", text(lock, "username")},
                            {"locked_at", text(lock, "acquired_at")},
                            {"expires_at", text(lock, "expires_at")}});
  }
  json active_users = json::array();
  for (const auto& [name, entry] : users) {
    active_users.push_back(
        {{"username", name}, {"commit_count", entry.first}, {"last_activity", entry.second}});
  }
  return {{"recent_checkins", std::move(recent)},
          {"active_locks", std::move(active_locks)},
          {"active_users", std::move(active_users)}};
}

json activity_heatmap(const json& history, const std::optional<std::string>& since) {
  std::map<std::string, std::int64_t> counts;
  for (const json& commit : history) {
    // A bare date works as a bound: "2024-05-01T00:00:00Z" is longer than "2024-05-01" and so
    // compares greater, which keeps that day's commits.
    if (since && text(commit, "created_at") < *since)
      continue;
    for (const json& file : commit["files"]) {
      std::string path = text(file, "path");
      std::size_t slash = path.find('/');
      // Counts file entries, not commits: one commit with three files under Content adds 3 to it.
      // "Content/Maps/A.umap" counts for "Content", "README.txt" for "".
      ++counts[slash == std::string::npos ? std::string() : path.substr(0, slash)];
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> entries(counts.begin(), counts.end());
  // The entries arrive in name order and a stable sort keeps that order among equal counts, so the
  // result is the same on every run.
  std::ranges::stable_sort(entries,
                           [](const auto& a, const auto& b) { return a.second > b.second; });
  json list = json::array();
  for (const auto& [prefix, count] : entries)
    list.push_back({{"path_prefix", prefix}, {"change_count", count}});
  return list;
}

json activity_calendar(const json& history, const std::optional<std::string>& since,
                       const std::optional<std::string>& user) {
  std::map<std::string, std::int64_t> days;
  for (const json& commit : history) {
    std::string at = text(commit, "created_at");
    if ((since && at < *since) || (user && text(commit, "author") != *user))
      continue;
    // The day is the one written in the text, with no time zone conversion: "2024-05-01T23:30:00Z"
    // counts for "2024-05-01". Days without a matching commit get no entry.
    ++days[at.substr(0, 10)];
  }
  json list = json::array();
  for (const auto& [date, count] : days)
    list.push_back({{"date", date}, {"count", count}});
  return list;
}

json activity_timeline(const json& history, std::int64_t page, std::int64_t page_size,
                       const std::optional<std::string>& user,
                       const std::optional<std::string>& path_prefix) {
  // Points into the caller's history instead of copying commits; the pointers are used only within
  // this call.
  std::vector<const json*> matching;
  for (const json& commit : history) {
    if (user && text(commit, "author") != *user)
      continue;
    // Without a prefix even a commit with no files matches; with one, a single matching file is
    // enough. The comparison is on plain text, not on whole segments, so "Content/A" also matches
    // "Content/AB.txt".
    bool touches = !path_prefix || std::ranges::any_of(commit["files"], [&](const json& f) {
      return text(f, "path").starts_with(*path_prefix);
    });
    if (touches)
      matching.push_back(&commit);
  }
  json commits = json::array();
  // Page 3 of size 20 starts at index 40 and ends before 60. A page below 1 reads as the first,
  // and a size of 0 or less yields no commits.
  std::int64_t first = std::max<std::int64_t>(page - 1, 0) * std::max<std::int64_t>(page_size, 0);
  for (std::int64_t i = first;
       i < static_cast<std::int64_t>(matching.size()) && i < first + page_size; ++i) {
    const json& commit = *matching[static_cast<std::size_t>(i)];
    json files = json::array();
    for (const json& f : commit["files"])
      files.push_back(text(f, "path"));
    // The braces evaluate their entries from left to right, so the file count is taken before the
    // list is moved away. That list holds all files of the commit, not just those under the
    // prefix.
    commits.push_back({{"commit_hash", text(commit, "commit_hash")},
                       {"username", text(commit, "author")},
                       {"message", text(commit, "message")},
                       {"file_count", files.size()},
                       {"created_at", text(commit, "created_at")},
                       {"files", std::move(files)}});
  }
  // The total counts all matches before paging, so a client can work out the number of pages. The
  // page and size are returned as given, even where the start was clamped.
  return {{"commits", std::move(commits)},
          {"total", matching.size()},
          {"page", page},
          {"page_size", page_size}};
}

}  // namespace quarvane::test_server
