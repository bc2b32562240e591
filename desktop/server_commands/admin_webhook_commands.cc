// A repository's webhooks: listed, created, changed, deleted and fired once
// by the server. Addresses and headers (which often hold a secret token)
// travel only in bodies and replies and are passed through unmasked: the
// pages send them back through sparse updates, so a masked copy would
// overwrite the secret. Nothing here logs them. An update's null argument,
// `headers` and `template` included, is one not given: its key is left out
// and the stored value stays.
#include "desktop/server_commands/admin_commands.h"
#include "records/collaboration_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_webhook_command_rows() {
  const ArgDecl repo{"repoId", ArgKind::kI64};
  const ArgDecl webhook{"webhookId", ArgKind::kI64};
  return {
      {.name = "admin_list_webhooks",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/webhooks",
       .args = {repo},
       .result = list_of<records::WebhookInfo>()},
      {.name = "admin_create_webhook",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/repositories/{repoId}/webhooks",
       .args = {repo,
                {"name", ArgKind::kText},
                {"url", ArgKind::kText},
                {"webhookType", ArgKind::kText},
                {"events", ArgKind::kTextList},
                {"headers", ArgKind::kOptJson},
                {"template", ArgKind::kOptJson}},
       .body = BodyForm::kFull,
       .body_keys = {{"events", "events"},
                     {"headers", "headers", BodyRule::kValue, "{}"},
                     {"name", "name"},
                     {"template", "template"},
                     {"url", "url"},
                     {"webhook_type", "webhookType"}},
       .result = record_of<records::WebhookInfo>()},
      {.name = "admin_update_webhook",
       .gate = Gate::kAdminClient,
       .method = "PUT",
       .path = "/api/admin/repositories/{repoId}/webhooks/{webhookId}",
       .args = {repo,
                webhook,
                {"name", ArgKind::kOptText},
                {"url", ArgKind::kOptText},
                {"webhookType", ArgKind::kOptText},
                {"events", ArgKind::kOptTextList},
                {"enabled", ArgKind::kOptFlag},
                {"headers", ArgKind::kOptJson},
                {"template", ArgKind::kOptJson}},
       .body = BodyForm::kSparse,
       .body_keys = {{"enabled", "enabled"},
                     {"events", "events"},
                     {"headers", "headers"},
                     {"name", "name"},
                     {"template", "template"},
                     {"url", "url"},
                     {"webhook_type", "webhookType"}},
       .result = record_of<records::WebhookInfo>()},
      {.name = "admin_delete_webhook",
       .gate = Gate::kAdminClient,
       .method = "DELETE",
       .path = "/api/admin/repositories/{repoId}/webhooks/{webhookId}",
       .args = {repo, webhook},
       .result = nothing()},
      {.name = "admin_test_webhook",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/repositories/{repoId}/webhooks/{webhookId}/test",
       .args = {repo, webhook},
       .result = dropped()},
  };
}

}  // namespace quarvane::desktop
