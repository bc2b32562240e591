// The inside of TestServer, shared by its request pipeline (test_server.cc),
// its API route families (api_routes.h) and its control routes
// (control_routes.cc).
// Not part of the server's interface.
#ifndef QUARVANE_TESTS_SERVER_CORE_SERVER_CORE_H_
#define QUARVANE_TESTS_SERVER_CORE_SERVER_CORE_H_

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/admin_access_store.h"
#include "admin/admin_audit_log.h"
#include "admin/admin_permission_store.h"
#include "admin/admin_rule_store.h"
#include "admin/admin_update_state.h"
#include "admin/group_store.h"
#include "auth/jwt.h"
#include "auth/user_directory.h"
#include "control/fault_plan.h"
#include "control/hold_points.h"
#include "control/hostile_mode.h"
#include "core/api_failure.h"
#include "core/api_reply.h"
#include "core/pacer.h"
#include "core/request_args.h"
#include "core/request_log.h"
#include "core/scratch.h"
#include "core/server_clock.h"
#include "core/server_options.h"
#include "core/tls_identity.h"
#include "files/chunk_store.h"
#include "repositories/repository_store.h"
#include "test_server.h"
#include "webhooks/admin_webhook_store.h"

namespace quarvane::test_server {

// How long a connection may keep the server waiting for the next bytes.
inline constexpr int kReadTimeoutSeconds = 30;

using RouteHandler = std::function<void(const httplib::Request&, Reply&)>;

struct TestServer::Rep {
  explicit Rep(const ServerOptions& opts);

  ServerOptions options;
  ServerClock clock;
  JwtSigner jwt;
  UserDirectory users;
  GroupStore groups{users};  // shared by the group and permission routes
  PermissionStore permissions{users, groups};
  AccessStore access{users, groups};
  AuditLog audit;
  ChunkStore chunks;
  RepositoryStore repos;
  AdminWebhookStore webhooks;  // notifications and webhooks
  AdminRuleStore rules;        // validation rules and commit templates
  FaultPlan faults;
  HoldPoints holds;
  HostileMode hostile;
  RequestLog log;
  ServerUpdateState update{options.version};
  std::shared_ptr<Pacer> pacer;
  ScratchPool<ScratchBuffer> upload_buffers;  // request bodies of chunk uploads

  mutable std::mutex identity_mu;
  std::shared_ptr<const TlsIdentity> identity;  // presented to new connections
  std::vector<std::shared_ptr<const TlsIdentity>> retired;
  std::string reported_fingerprint;  // empty: the true one

  std::mutex revoked_mu;
  std::set<std::string> revoked_tokens;  // token ids signed out

  std::unique_ptr<httplib::SSLServer> http;
  std::thread listener;
  int port = 0;
  std::atomic<bool> stopping{false};
  bool started = false;

  std::shared_ptr<const TlsIdentity> current_identity() const;
  std::string reported() const;

  // The request pipeline: latency, bandwidth, faults, the request log and
  // the access log around `handler`. Control routes skip faults and logs.
  // `body` is the request's body (req.body, unless the route read it).
  void serve(const httplib::Request& req, std::string_view body, httplib::Response& res,
             const RouteHandler& handler, bool control);
  // Sleeps up to `ms`, returning early when the server stops.
  void pause(std::int64_t ms) const;

  void install_api_routes();
  void install_control_routes();
};

// /__test/holds and /__test/hostile (hostile_routes.cc).
void install_hostile_control_routes(TestServer::Rep& rep);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_SERVER_CORE_H_
