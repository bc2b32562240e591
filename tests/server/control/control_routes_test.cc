/*
 * Sets the server up through its control endpoints, then sends ordinary requests and checks what a
 * client receives. Faults are set after login and upload, so those steps run undisturbed. Where
 * timing matters, a NotingPacer handed over in the server options records the requested waits
 * instead of sleeping, and is cleared just before the request under test. The remaining tests read
 * the request log and compare the reported certificate fingerprint with the presented one.
 */
#include "test_server_test_support.h"

namespace quarvane::test_server {
namespace {

// Notes every wait the server asks for and returns at once.
class NotingPacer : public Pacer {
 public:
  // The mutex lets the server's threads add waits while the test reads them. The stop flag goes
  // unused because nothing here blocks for a pause.
  void pause(std::int64_t ms, const std::atomic<bool>&) override {
    std::lock_guard lock(mu_);
    waits_.push_back(ms);
  }
  std::vector<std::int64_t> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    waits_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::int64_t> waits_;
};

TEST_F(TestServerTest, StatusFaultFailsNextRequestsThenSwitchesOff) {
  std::string token = login("alice", "alice-pw");
  control("/__test/faults", {{"rules",
                              {{{"route", "GET /api/repositories"},
                                {"fault", "status"},
                                {"status", 500},
                                {"times", 2},
                                {"message", "boom"}}}}});
  // With times at 2, the first request brings the count to 1 and the second to 0, which removes
  // the rule, so the third request gets 200.
  for (int i = 0; i < 2; ++i) {
    auto res = get(token, "/api/repositories");
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(json::parse(res->body)["error"], "boom");
  }
  EXPECT_EQ(get(token, "/api/repositories")->status, 200);
  EXPECT_EQ(get(token, "/api/locks/1/status")->status, 200);
}

TEST_F(TestServerTest, ReplyFaultsShapeTheBody) {
  std::string token = login("alice", "alice-pw");
  struct Case {
    json rule;
    int status;
    std::function<void(const httplib::Response&)> check;
  } cases[] = {
      {{{"fault", "status"}, {"status", 429}, {"body", "text"}, {"message", "slow down"}},
       429,
       [](const httplib::Response& r) {
         EXPECT_EQ(r.body, "slow down");
       }},
      {{{"fault", "status"}, {"status", 403}, {"body", "empty"}},
       403,
       [](const httplib::Response& r) {
         EXPECT_EQ(r.body, "");
       }},
      {{{"fault", "malformed_json"}},
       200,
       [](const httplib::Response& r) {
         // With exceptions off, text that does not parse yields a discarded value instead of
         // throwing.
         EXPECT_TRUE(json::parse(r.body, nullptr, false).is_discarded());
       }},
      {{{"fault", "no_data"}},
       200,
       [](const httplib::Response& r) {
         EXPECT_EQ(r.body, R"({"success":true})");
       }},
      {{{"fault", "duplicate_key"}},
       200,
       [](const httplib::Response& r) {
         // The raw text is searched because parsing would fold the two "data" members into one.
         // rfind from position 0 can match only at the start, which makes this a prefix test.
         EXPECT_EQ(r.body.rfind(R"({"data":)", 0), 0u) << r.body;
         EXPECT_NE(r.body.find(R"(,"data":)"), std::string::npos) << r.body;
       }},
  };
  for (auto& c : cases) {
    // The * stands for one path segment, here the "1". No times is given, and the second request
    // below expects the rule to be used up after one reply.
    c.rule["route"] = "GET /api/locks/*/status";
    control("/__test/faults", {{"rules", {c.rule}}});
    auto res = get(token, "/api/locks/1/status");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.rule.dump();
    c.check(*res);
    EXPECT_EQ(get(token, "/api/locks/1/status")->body, R"({"data":[],"success":true})");
  }
}

TEST_F(TestServerTest, ConnectionFaultsCutTheReply) {
  auto pacer = std::make_shared<NotingPacer>();
  start([&](ServerOptions& options) { options.pacer = pacer; });
  std::string token = login("alice", "alice-pw");
  check_in(token, "big.bin", compressible_text(200000, 2), 100000);
  struct Case {
    const char* fault;
    std::vector<std::int64_t> waits;  // what the server waited for before the cut
  };
  // Each rule carries stall_ms, but only the stall fault is expected to wait, with one pause of
  // 300 ms before the cut.
  for (const Case& c : {Case{"drop", {}}, Case{"truncate", {}}, Case{"stall", {300}}}) {
    control(
        "/__test/faults",
        {{"rules", {{{"route", "/api/files/1/content"}, {"fault", c.fault}, {"stall_ms", 300}}}}});
    pacer->clear();
    auto res = get(token, "/api/files/1/content?path=big.bin");
    // A cut reply leaves an empty result. The message may read res->status because it is evaluated
    // only when this check fails, which is when there is a reply.
    EXPECT_FALSE(res) << c.fault << " answered " << res->status;
    EXPECT_EQ(pacer->waits(), c.waits) << c.fault;
    EXPECT_EQ(get(token, "/api/files/1/content?path=big.bin")->body.size(), 200000u) << c.fault;
  }
}

TEST_F(TestServerTest, LatencyAndBandwidthSlowReplies) {
  auto pacer = std::make_shared<NotingPacer>();
  start([&](ServerOptions& options) { options.pacer = pacer; });
  std::string token = login("alice", "alice-pw");
  check_in(token, "f.bin", compressible_text(20000, 3), 20000);
  control("/__test/faults", {{"latency_ms", 100}, {"bandwidth_bytes_per_sec", 100000}});
  pacer->clear();
  auto res = get(token, "/api/files/1/content?path=f.bin");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.size(), 20000u);
  // 100 ms first, then 20000 B at 100 kB/s in slices, all before the last byte.
  auto waits = pacer->waits();
  // Ends the test if waits are missing, since front() on an empty list is undefined. More than two
  // means the latency and at least two slices.
  ASSERT_GT(waits.size(), 2u);
  EXPECT_EQ(waits.front(), 100);
  // 20000 B at 100000 B per second take 0.2 s, so the slices have to add up to exactly 200 ms,
  // however many there are.
  EXPECT_EQ(std::accumulate(waits.begin() + 1, waits.end(), std::int64_t{0}), 200);
  auto cleared = client()->Delete("/__test/faults");
  EXPECT_EQ(cleared->status, 200);
  pacer->clear();
  EXPECT_EQ(get(token, "/api/files/1/content?path=f.bin")->body.size(), 20000u);
  EXPECT_TRUE(pacer->waits().empty());
}

TEST_F(TestServerTest, RequestLogShowsWhatTheClientSent) {
  std::string token = login("alice", "alice-pw");
  // Drops the login from the log, so that the checkout is the one entry left. Neither this call
  // nor the read below is recorded.
  client()->Delete("/__test/requests");
  httplib::Headers h = bearer(token);
  h.emplace("X-Accept-Compression", "zstd");
  client()->Post("/api/files/1/checkout", h, R"({"force":false,"paths":["x"]})",
                 "application/json");
  auto res = client()->Get("/__test/requests");
  auto entries = json::parse(res->body)["requests"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["method"], "POST");
  EXPECT_EQ(entries[0]["path"], "/api/files/1/checkout");
  EXPECT_EQ(entries[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(entries[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(entries[0]["body"], R"({"force":false,"paths":["x"]})");
  EXPECT_EQ(entries[0]["status"], 200);
}

TEST_F(TestServerTest, RotatedCertificateIsShownAndReportedAsAsked) {
  std::string first = server_->fingerprint();
  auto rotated = control("/__test/certificate", {{"reported_fingerprint", "previous"}});
  std::string second = rotated["fingerprint"];
  EXPECT_NE(first, second);
  EXPECT_EQ(presented_fingerprint(server_->port()), second);
  auto info = json::parse(client()->Get("/api/server-info")->body);
  EXPECT_EQ(info["tls_fingerprint"], first);  // the false report

  // This rotates once more as well as ending the false report, so third belongs to a newly
  // generated certificate.
  control("/__test/certificate", {{"reported_fingerprint", "actual"}});
  std::string third = server_->fingerprint();
  EXPECT_EQ(json::parse(client()->Get("/api/server-info")->body)["tls_fingerprint"], third);
  EXPECT_EQ(presented_fingerprint(server_->port()), third);
}

}  // namespace
}  // namespace quarvane::test_server
