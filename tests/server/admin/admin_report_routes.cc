// A repository's lead reports under /api/admin/repositories/{id}/: the
// dashboard, the storage metrics and the activity over a period
// (`from`, `to`). The dashboard and the storage metrics are the
// repository's administrators', the activity report (an export of the audit
// page) a server administrator's.
#include <optional>
#include <string>

#include "admin/admin_report_views.h"
#include "core/api_routes.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

std::optional<std::string> param(const Request& req, const char* name) {
  if (!req.has_param(name))
    return std::nullopt;
  return req.get_param_value(name);
}

std::int64_t active_accounts(const UserDirectory& users) {
  std::int64_t n = 0;
  for (const UserAccount& u : users.list())
    n += u.is_active;
  return n;
}

}  // namespace

void install_admin_report_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  const std::string repo_path = "/api/admin/repositories/([^/]+)";

  s.Get(repo_path + "/dashboard",
        api.repository_admin([&rep](const Request& req, Reply& reply, const Actor&) {
          auto facts = rep.repos.facts(req.matches[1].str());
          if (!facts)
            return reply_failure(reply, facts.error());
          reply_data(reply, lead_dashboard(*facts, active_accounts(rep.users), rep.clock.now()));
        }));
  s.Get(repo_path + "/storage",
        api.repository_admin([&rep](const Request& req, Reply& reply, const Actor&) {
          auto facts = rep.repos.facts(req.matches[1].str());
          if (!facts)
            return reply_failure(reply, facts.error());
          reply_data(reply, storage_metrics(*facts, rep.chunks));
        }));
  s.Get(repo_path + "/reports/activity", api.server_admin([&rep](const Request& req, Reply& reply,
                                                                 const Actor&) {
    auto facts = rep.repos.facts(req.matches[1].str());
    if (!facts)
      return reply_failure(reply, facts.error());
    answer(reply, activity_report(*facts, param(req, "from"), param(req, "to"), rep.clock.now()));
  }));
}

}  // namespace quarvane::test_server
