// The audit log under /api/admin/audit (a server administrator's), and the
// one call through which every administration family records its changes.
#include "core/api_routes.h"
#include "core/request_args.h"

namespace quarvane::test_server {

using httplib::Request;

namespace {

// An absent parameter and a malformed one differ: the first leaves the default or no filter, the
// second fails the request.
ApiResult<AuditQuery> audit_query(const Request& req) {
  AuditQuery query;
  auto page = int_param(req, "page");
  auto per_page = int_param(req, "per_page");
  auto user = int_param(req, "user_id");
  if (!page || !per_page || !user)
    return std::unexpected(!page ? page.error() : !per_page ? per_page.error() : user.error());
  // Falling back to the field's own value keeps the defaults, 1 and 50, in AuditQuery alone.
  query.page = page->value_or(query.page);
  query.per_page = per_page->value_or(query.per_page);
  query.user_id = *user;
  query.action = text_param(req, "action");
  query.entity_type = text_param(req, "entity_type");
  query.from = text_param(req, "from");
  query.to = text_param(req, "to");
  // The page and date checks happen here because AuditLog::page makes none.
  return checked_audit_query(std::move(query));
}

}  // namespace

// Id and name are taken from the actor at the time of the change, so the entry needs no later
// lookup.
void audit_change(TestServer::Rep& rep, const Actor& actor, AuditChange change) {
  rep.audit.record(actor.id, actor.username, std::move(change), rep.clock.now());
}

// `result` is evaluated before this body runs, so the change is already made when it is recorded.
// A failure leaves no entry and is just answered.
void answer_audited(TestServer::Rep& rep, Reply& reply, const Actor& actor,
                    const ApiResult<nlohmann::json>& result, AuditChange change) {
  if (result)
    audit_change(rep, actor, std::move(change));
  answer(reply, result);
}

void install_admin_audit_routes(const ApiRoutes& api) {
  TestServer::Rep& rep = api.rep();
  api.http().Get("/api/admin/audit",
                 api.server_admin([&rep](const Request& req, Reply& reply, const Actor&) {
                   auto query = audit_query(req);
                   if (!query)
                     return reply_failure(reply, query.error());
                   reply_data(reply, rep.audit.page(*query));
                 }));
}

}  // namespace quarvane::test_server
