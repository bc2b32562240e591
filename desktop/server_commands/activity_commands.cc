// A repository's activity views: the dashboard, the heatmap of changes per
// path prefix, the calendar of counts per date and the paged timeline.
#include "desktop/server_commands/collaboration_commands.h"
#include "records/activity_records.h"

namespace quarvane::desktop {

// Describes the commands purely as data; no request is made here. The {repoId} placeholder in each
// path is spelled exactly like the argument declared below, so the two must be renamed together.
std::vector<ServerCommand> activity_command_rows() {
  const ArgDecl repo{"repoId", ArgKind::kI64};
  // Each query item puts the request's parameter name first and the command's argument name
  // second, which matters where they differ: page_size comes from pageSize, and path_prefix from
  // pathPrefix. Only the timeline's paging items carry fallbacks, "1" and "20", written as text
  // although the arguments are integers.
  return {
      {.name = "get_activity_dashboard",
       .path = "/api/files/{repoId}/activity",
       .args = {repo},
       .result = record_of<records::ActivityDashboard>()},
      {.name = "get_heatmap",
       .path = "/api/files/{repoId}/heatmap",
       .args = {repo, {"since", ArgKind::kOptText}},
       .query = {{"since", "since"}},
       .result = list_of<records::HeatmapEntry>()},
      {.name = "get_activity_calendar",
       .path = "/api/files/{repoId}/activity-calendar",
       .args = {repo, {"since", ArgKind::kOptText}, {"user", ArgKind::kOptText}},
       .query = {{"since", "since"}, {"user", "user"}},
       .result = list_of<records::CalendarEntry>()},
      {.name = "get_timeline",
       .path = "/api/files/{repoId}/timeline",
       .args = {repo,
                {"user", ArgKind::kOptText},
                {"pathPrefix", ArgKind::kOptText},
                {"page", ArgKind::kOptI64},
                {"pageSize", ArgKind::kOptI64}},
       .query = {{"page", "page", QueryRule::kOrDefault, "1"},
                 {"page_size", "pageSize", QueryRule::kOrDefault, "20"},
                 {"user", "user"},
                 {"path_prefix", "pathPrefix"}},
       .result = record_of<records::TimelineResponse>()},
  };
}

}  // namespace quarvane::desktop
