// A repository's Discord notification: read, set or switch off, and a test
// message the server sends to the stored address. The address travels only
// in bodies and replies, never in a URL, and nothing here logs it.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_maintenance_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_notification_command_rows() {
  const ArgDecl repo{"repoId", ArgKind::kI64};
  return {
      {.name = "admin_get_notifications",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/notifications",
       .args = {repo},
       .result = record_of<records::NotificationSettings>(),
       .no_data_text = kAdminNoData},
      // The one key is always sent: null is how the page switches the
      // notification off.
      {.name = "admin_update_notifications",
       .gate = Gate::kAdminClient,
       .method = "PUT",
       .path = "/api/admin/repositories/{repoId}/notifications",
       .args = {repo, {"discordWebhookUrl", ArgKind::kOptText}},
       .body = BodyForm::kFull,
       .body_keys = {{"discord_webhook_url", "discordWebhookUrl"}},
       .result = record_of<records::NotificationSettings>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_test_discord_webhook",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/repositories/{repoId}/notifications/test",
       .args = {repo},
       .result = text(),
       .no_data_text = kAdminNoData},
  };
}

}  // namespace quarvane::desktop
