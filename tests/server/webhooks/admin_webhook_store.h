// AdminWebhookStore: each repository's Discord notification address and its
// webhooks, and every delivery the server would have made. A test message
// is recorded as a delivery, never sent: the server contacts nothing outside
// the machine. Addresses and headers (which often carry a secret) are kept
// as given and never printed. One mutex guards everything.
#ifndef QUARVANE_TESTS_SERVER_WEBHOOKS_ADMIN_WEBHOOK_STORE_H_
#define QUARVANE_TESTS_SERVER_WEBHOOKS_ADMIN_WEBHOOK_STORE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

namespace quarvane::test_server {

class AdminWebhookStore {
 public:
  // NotificationSettings; `discord_webhook_url` null when none is set.
  nlohmann::json notifications(std::int64_t repo) const;
  // `discord_webhook_url` must be present: a text sets the address, null
  // (or an empty text) switches the notification off.
  ApiResult<nlohmann::json> set_notifications(std::int64_t repo, const nlohmann::json& body);
  // Records a test message to the stored address; 400 when there is none.
  // Answers the text a page shows.
  ApiResult<nlohmann::json> test_notifications(std::int64_t repo, std::int64_t now);

  // WebhookInfo records, oldest first.
  nlohmann::json list(std::int64_t repo) const;
  // `name`, `url`, `webhook_type` and `events` required; `headers` an object
  // of texts (null: none), `template` any value; enabled from the start.
  ApiResult<nlohmann::json> create(std::int64_t repo, const nlohmann::json& body,
                                   std::int64_t actor, std::int64_t now);
  // An absent key keeps its value; a null `template` clears it, a null
  // `headers` empties them, any other null is refused.
  ApiResult<nlohmann::json> update(std::int64_t repo, std::int64_t id, const nlohmann::json& body,
                                   std::int64_t now);
  ApiResult<nlohmann::json> remove(std::int64_t repo, std::int64_t id);
  // Records one "test" delivery of the webhook; answers what was recorded
  // (without the address or headers).
  ApiResult<nlohmann::json> test(std::int64_t repo, std::int64_t id, std::int64_t now);

  // Every delivery so far, oldest first: {kind ("discord" or "webhook"),
  // repository_id, webhook_id (null for discord), url, headers, event,
  // payload, at}.
  nlohmann::json deliveries() const;

 private:
  struct Webhook {
    std::int64_t id = 0;
    std::int64_t repository_id = 0;
    std::string name;
    std::string url;
    std::string webhook_type;
    std::vector<std::string> events;
    bool enabled = true;
    nlohmann::json headers = nlohmann::json::object();
    nlohmann::json template_;  // null: the type's own message
    std::int64_t created_by = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
  };
  static nlohmann::json info(const Webhook& hook);
  Webhook* find_locked(std::int64_t repo, std::int64_t id);

  mutable std::mutex mu_;
  std::map<std::int64_t, std::string> discord_;  // repository -> address
  std::vector<Webhook> hooks_;
  std::vector<nlohmann::json> deliveries_;
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_WEBHOOKS_ADMIN_WEBHOOK_STORE_H_
