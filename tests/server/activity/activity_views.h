// The activity views of one repository, computed from its history (commits
// newest first, as RepositoryStore::history lists them) and its live locks:
// the dashboard, the heatmap per top-level folder, the calendar per date and
// the paged timeline. Filters compare the server's RFC 3339 texts as text.
#ifndef QUARVANE_TESTS_SERVER_ACTIVITY_ACTIVITY_VIEWS_H_
#define QUARVANE_TESTS_SERVER_ACTIVITY_ACTIVITY_VIEWS_H_

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quarvane::test_server {

// `ActivityDashboard`: the ten newest check-ins, the locks, and each author
// with their commit count and latest commit.
nlohmann::json activity_dashboard(const nlohmann::json& history, const nlohmann::json& locks);
// `HeatmapEntry` list: changes per first path segment ("" for files at the
// root), commits at or after `since` only; most changed first.
nlohmann::json activity_heatmap(const nlohmann::json& history,
                                const std::optional<std::string>& since);
// `CalendarEntry` list: commits per date (the first ten characters of the
// time), oldest date first.
nlohmann::json activity_calendar(const nlohmann::json& history,
                                 const std::optional<std::string>& since,
                                 const std::optional<std::string>& user);
// `TimelineResponse`: commits by `user` touching a path under
// `path_prefix`, page `page` (from 1) of `page_size`.
nlohmann::json activity_timeline(const nlohmann::json& history, std::int64_t page,
                                 std::int64_t page_size, const std::optional<std::string>& user,
                                 const std::optional<std::string>& path_prefix);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ACTIVITY_ACTIVITY_VIEWS_H_
