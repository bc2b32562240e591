/*
 * Holds each repository's Discord URL and its webhooks in memory, and logs test deliveries in
 * place of sending them. Bodies go through small checking helpers, and stored data changes only
 * once the checks pass, so a refused request leaves it as it was. Looking up a webhook by id also
 * matches its repository. One mutex covers the URLs, the webhooks and the delivery log; the public
 * methods return JSON copies, so callers hold nothing that points into the store.
 */
#include "webhooks/admin_webhook_store.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// Compared exactly, so "Slack" is refused. A type added here is accepted by both create and
// update.
constexpr std::array<std::string_view, 4> kTypes = {"discord", "slack", "teams", "custom"};

ApiFailure webhook_not_found() {
  return ApiFailure::not_found("Webhook not found");
}

// Takes raw JSON so that a missing field, which create passes as null, fails the same test as a
// number would.
ApiResult<std::string> webhook_type(const json& value) {
  if (!value.is_string())
    return std::unexpected(ApiFailure::bad_request("webhook_type must be text"));
  std::string type = value.get<std::string>();
  if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end())
    return std::unexpected(ApiFailure::bad_request("Unknown webhook type: " + type));
  return type;
}

// Null, and so an absent field in create, becomes {}. Values must be text: {"X-Count": 3} is
// refused with the header's name in the message.
ApiResult<json> headers_of(const json& value) {
  if (value.is_null())
    return json::object();
  if (!value.is_object())
    return std::unexpected(ApiFailure::bad_request("headers must be an object"));
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string())
      return std::unexpected(ApiFailure::bad_request("header " + name + " must be text"));
  }
  return value;
}

ApiResult<std::string> url_of(const json& value) {
  if (!value.is_string() || value.get<std::string>().empty())
    return std::unexpected(ApiFailure::bad_request("url must be a non-empty text"));
  return value.get<std::string>();
}

// The message a delivery would carry: the template with its variables
// filled, or the type's own form.
json payload_of(const json& tmpl, std::string_view event, std::int64_t repo, std::int64_t now) {
  // Without a template the built-in form is used: event "test" on repository 7 gives event_type
  // "test", repository 7 and the time.
  if (tmpl.is_null())
    return {{"event_type", event}, {"repository", repo}, {"timestamp", format_rfc3339(now)}};
  return tmpl;
}

}  // namespace

json AdminWebhookStore::notifications(std::int64_t repo) const {
  std::lock_guard lock(mu_);
  auto it = discord_.find(repo);
  return {{"repository_id", repo},
          {"discord_webhook_url", it == discord_.end() ? json(nullptr) : json(it->second)}};
}

ApiResult<json> AdminWebhookStore::set_notifications(std::int64_t repo, const json& body) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  // The key must be present, while a null or empty value clears the URL below. A body that merely
  // leaves the key out therefore cannot clear it.
  if (!body.contains("discord_webhook_url"))
    return std::unexpected(ApiFailure::bad_request("discord_webhook_url is required"));
  auto url = text_field(body, "discord_webhook_url");
  if (!url)
    return std::unexpected(url.error());
  {
    // Locked only within this block, because notifications() below takes mu_ again. Another call
    // may write in between, so the answer shows the URL as it stands at that second lock.
    std::lock_guard lock(mu_);
    if (!*url || (*url)->empty())
      discord_.erase(repo);
    else
      discord_[repo] = **url;
  }
  return notifications(repo);
}

ApiResult<json> AdminWebhookStore::test_notifications(std::int64_t repo, std::int64_t now) {
  std::lock_guard lock(mu_);
  auto it = discord_.find(repo);
  if (it == discord_.end())
    return std::unexpected(ApiFailure::bad_request("No Discord webhook configured"));
  // Has the same keys as a webhook's delivery, so one list can hold both; webhook_id is null
  // because this URL belongs to no webhook.
  deliveries_.push_back({{"kind", "discord"},
                         {"repository_id", repo},
                         {"webhook_id", nullptr},
                         {"url", it->second},
                         {"headers", json::object()},
                         {"event", "test"},
                         {"payload", payload_of(nullptr, "test", repo, now)},
                         {"at", format_rfc3339(now)}});
  return json("Test notification sent");
}

json AdminWebhookStore::info(const Webhook& h) {
  return {{"id", h.id},
          {"repository_id", h.repository_id},
          {"name", h.name},
          {"url", h.url},
          {"webhook_type", h.webhook_type},
          {"events", h.events},
          {"enabled", h.enabled},
          {"headers", h.headers},
          {"template", h.template_},
          {"created_by", h.created_by},
          {"created_at", format_rfc3339(h.created_at)},
          {"updated_at", format_rfc3339(h.updated_at)}};
}

// Call with mu_ held, and use the pointer only while it is: it points into hooks_, which create
// and remove change. An id from another repository gives nullptr, the same as an unknown one.
AdminWebhookStore::Webhook* AdminWebhookStore::find_locked(std::int64_t repo, std::int64_t id) {
  for (Webhook& h : hooks_) {
    if (h.id == id && h.repository_id == repo)
      return &h;
  }
  return nullptr;
}

json AdminWebhookStore::list(std::int64_t repo) const {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const Webhook& h : hooks_) {
    if (h.repository_id == repo)
      out.push_back(info(h));
  }
  return out;
}

ApiResult<json> AdminWebhookStore::create(std::int64_t repo, const json& body, std::int64_t actor,
                                          std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  Webhook hook;
  auto name = required(text_field(body, "name"), "name");
  if (!name)
    return std::unexpected(name.error());
  if (name->empty())
    return std::unexpected(ApiFailure::bad_request("name must not be empty"));
  // value() turns a missing key into null, and each helper decides what null means: url and type
  // refuse it, headers make it {}.
  auto url = url_of(body.value("url", json()));
  auto type = webhook_type(body.value("webhook_type", json()));
  auto events = required(text_list_field(body, "events"), "events");
  auto headers = headers_of(body.value("headers", json()));
  // All four have been checked, but only the first failure in this order is reported: a bad type
  // with bad headers gives the type's error.
  if (!url || !type || !events || !headers) {
    return std::unexpected(!url      ? url.error()
                           : !type   ? type.error()
                           : !events ? events.error()
                                     : headers.error());
  }
  hook.repository_id = repo;
  hook.name = std::move(*name);
  hook.url = std::move(*url);
  hook.webhook_type = std::move(*type);
  hook.events = std::move(*events);
  hook.headers = std::move(*headers);
  hook.template_ = body.value("template", json());
  hook.created_by = actor;
  hook.created_at = hook.updated_at = now;
  std::lock_guard lock(mu_);
  // Taken after the checks, so a refused body uses up no id.
  hook.id = next_id_++;
  // Copied, not moved, because info() still reads hook.
  hooks_.push_back(hook);
  return info(hook);
}

ApiResult<json> AdminWebhookStore::update(std::int64_t repo, std::int64_t id, const json& body,
                                          std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  // A key left out keeps its value, but null is refused for these five: name, events and enabled
  // are dereferenced below without a test for an empty optional. headers and template are not
  // listed because null has a use there: it resets headers to {} and template to the built-in
  // form.
  for (const char* key : {"name", "url", "webhook_type", "events", "enabled"}) {
    if (body.contains(key) && body[key].is_null())
      return std::unexpected(ApiFailure::bad_request(std::string(key) + " cannot be null"));
  }
  std::lock_guard lock(mu_);
  Webhook* found = find_locked(repo, id);
  if (found == nullptr)
    return std::unexpected(webhook_not_found());
  Webhook next = *found;  // applied whole or not at all
  if (body.contains("name")) {
    auto name = text_field(body, "name");
    if (!name || (*name)->empty())
      return std::unexpected(!name ? name.error()
                                   : ApiFailure::bad_request("name must not be empty"));
    next.name = **name;
  }
  if (body.contains("url")) {
    auto url = url_of(body["url"]);
    if (!url)
      return std::unexpected(url.error());
    next.url = std::move(*url);
  }
  if (body.contains("webhook_type")) {
    auto type = webhook_type(body["webhook_type"]);
    if (!type)
      return std::unexpected(type.error());
    next.webhook_type = std::move(*type);
  }
  if (body.contains("events")) {
    auto events = text_list_field(body, "events");
    if (!events)
      return std::unexpected(events.error());
    next.events = std::move(**events);
  }
  if (body.contains("enabled")) {
    auto enabled = bool_field(body, "enabled");
    if (!enabled)
      return std::unexpected(enabled.error());
    next.enabled = **enabled;
  }
  if (body.contains("headers")) {
    auto headers = headers_of(body["headers"]);
    if (!headers)
      return std::unexpected(headers.error());
    next.headers = std::move(*headers);
  }
  if (body.contains("template"))
    next.template_ = body["template"];
  // Moves on each accepted update, even if no field differs.
  next.updated_at = now;
  *found = std::move(next);
  return info(*found);
}

ApiResult<json> AdminWebhookStore::remove(std::int64_t repo, std::int64_t id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(hooks_.begin(), hooks_.end(),
                         [&](const Webhook& h) { return h.id == id && h.repository_id == repo; });
  if (it == hooks_.end())
    return std::unexpected(webhook_not_found());
  // Deliveries already recorded keep the removed id, which next_id_ does not hand out again.
  hooks_.erase(it);
  return json(nullptr);
}

ApiResult<json> AdminWebhookStore::test(std::int64_t repo, std::int64_t id, std::int64_t now) {
  std::lock_guard lock(mu_);
  Webhook* hook = find_locked(repo, id);
  if (hook == nullptr)
    return std::unexpected(webhook_not_found());
  json payload = payload_of(hook->template_, "test", repo, now);
  // The log gets a copy of payload and the return below moves it away, so the logging has to come
  // first.
  deliveries_.push_back({{"kind", "webhook"},
                         {"repository_id", repo},
                         {"webhook_id", id},
                         {"url", hook->url},
                         {"headers", hook->headers},
                         {"event", "test"},
                         {"payload", payload},
                         {"at", format_rfc3339(now)}});
  return json{{"delivered", true}, {"webhook_id", id}, {"payload", std::move(payload)}};
}

json AdminWebhookStore::deliveries() const {
  // The lock covers the copying, so the caller gets a list that later tests do not change.
  std::lock_guard lock(mu_);
  return json(deliveries_);
}

}  // namespace quarvane::test_server
