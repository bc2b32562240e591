// The control endpoints of hold points and the hostile mode (hold_points.h,
// hostile_mode.h): like every control route, never faulted or recorded.
#include <algorithm>
#include <chrono>
#include <string>

#include "core/server_core.h"

namespace quarvane::test_server {

using httplib::Request;

namespace {

// Every wait a test asks for ends by this bound at the latest, so a test
// waiting for a request that never comes fails instead of hanging.
constexpr std::int64_t kLongestWaitMs = 120000;

}  // namespace

void install_hostile_control_routes(TestServer::Rep& rep) {
  auto& s = *rep.http;
  auto control = [&rep](RouteHandler h) {
    return [&rep, h](const Request& req, httplib::Response& res) {
      rep.serve(req, req.body, res, h, true);
    };
  };

  s.Post("/__test/holds", control([&rep](const Request& req, Reply& reply) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           if (auto ok = rep.holds.configure(*body); !ok)
             return reply_failure(reply, ApiFailure::bad_request(ok.error(), "INVALID_HOLDS"));
           reply_json(reply, {{"configured", true}});
         }));
  s.Get("/__test/holds/wait", control([&rep](const Request& req, Reply& reply) {
          auto count = int_param(req, "count");
          auto timeout = int_param(req, "timeout_ms");
          if (!count || !timeout)
            return reply_failure(reply,
                                 ApiFailure::bad_request("count and timeout_ms are numbers"));
          const std::int64_t wanted = std::max<std::int64_t>(1, count->value_or(1));
          const std::int64_t ms =
              std::clamp<std::int64_t>(timeout->value_or(kLongestWaitMs), 0, kLongestWaitMs);
          reply_json(reply, rep.holds.wait_held(static_cast<std::size_t>(wanted),
                                                std::chrono::milliseconds(ms)));
        }));
  s.Delete("/__test/holds", control([&rep](const Request&, Reply& reply) {
             rep.holds.release_all();
             reply_json(reply, {{"released", true}});
           }));

  s.Post("/__test/hostile", control([&rep](const Request& req, Reply& reply) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           if (auto ok = rep.hostile.configure(*body); !ok)
             return reply_failure(reply, ApiFailure::bad_request(ok.error(), "INVALID_LIES"));
           reply_json(reply, {{"configured", true}});
         }));
  s.Delete("/__test/hostile", control([&rep](const Request&, Reply& reply) {
             rep.hostile.clear();
             reply_json(reply, {{"cleared", true}});
           }));
}

}  // namespace quarvane::test_server
