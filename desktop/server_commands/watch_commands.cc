// The signed-in user's watch list in a repository, and the notifications
// the server raises for it (across all repositories).
#include "desktop/server_commands/collaboration_commands.h"
#include "records/activity_records.h"
#include "records/collaboration_records.h"

namespace quarvane::desktop {

// Returns the rows by value, written with designated initializers, so a field a row leaves out,
// such as the method or body of list_watches, keeps the default that ServerCommand gives it. A
// name in braces in a path must be spelled like one of the row's args: {watchId} is filled from
// watchId. Body and query entries pair the server's snake_case key with the interface's camelCase
// argument, so path_pattern takes its value from pathPattern; renaming one side alone breaks the
// pairing.
std::vector<ServerCommand> watch_command_rows() {
  // Shared by the three watch rows, whose paths all carry {repoId}. The notification rows leave it
  // out because their paths name no repository.
  const ArgDecl repo{"repoId", ArgKind::kI64};
  return {
      {.name = "list_watches",
       .path = "/api/watchlist/{repoId}/watchlist",
       .args = {repo},
       .result = list_of<records::WatchEntry>()},
      {.name = "add_watch",
       .method = "POST",
       .path = "/api/watchlist/{repoId}/watchlist",
       .args = {repo, {"pathPattern", ArgKind::kText}, {"notifyOn", ArgKind::kOptTextList}},
       .body = BodyForm::kFull,
       .body_keys = {{"path_pattern", "pathPattern"},
                     {"notify_on", "notifyOn", BodyRule::kValue, R"(["checkin"])"}},
       .result = record_of<records::WatchEntry>()},
      {.name = "remove_watch",
       .method = "DELETE",
       .path = "/api/watchlist/{repoId}/watchlist/{watchId}",
       .args = {repo, {"watchId", ArgKind::kI64}},
       .result = nothing()},
      {.name = "list_notifications",
       .path = "/api/watchlist/notifications",
       .args = {{"limit", ArgKind::kOptI64},
                {"offset", ArgKind::kOptI64},
                {"unreadOnly", ArgKind::kOptFlag}},
       .query = {{"limit", "limit", QueryRule::kOrDefault, "50"},
                 {"offset", "offset", QueryRule::kOrDefault, "0"},
                 {"unread_only", "unreadOnly", QueryRule::kOrDefault, "false"}},
       .result = list_of<records::NotificationInfo>()},
      {.name = "mark_notifications_read",
       .method = "POST",
       .path = "/api/watchlist/notifications/read",
       .args = {{"notificationIds", ArgKind::kI64List}},
       .body = BodyForm::kFull,
       .body_keys = {{"notification_ids", "notificationIds"}},
       .result = nothing()},
      {.name = "unread_notification_count",
       .path = "/api/watchlist/notifications/count",
       .result = record_of<records::UnreadCount>()},
  };
}

}  // namespace quarvane::desktop
