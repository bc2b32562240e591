// TestServer: the HTTPS peer both clients' end-to-end tests, benchmarks and
// the demo run against. It speaks the server's JSON API under /api/ on a
// loopback listener, keeps repositories, chunks and locks in memory (or in a
// data folder), signs tokens with a per-run secret, and fails on demand
// through the control endpoints under /__test/ that clients never call.
// One object serves on a pool of worker threads until stop() or
// destruction; its methods are safe to call from any thread.
#ifndef QUARVANE_TESTS_SERVER_TEST_SERVER_H_
#define QUARVANE_TESTS_SERVER_TEST_SERVER_H_

#include <expected>
#include <memory>
#include <string>

#include "core/server_options.h"

namespace quarvane::test_server {

class TestServer {
 public:
  // Builds the identity (generated or loaded), the accounts and the stores.
  static std::expected<std::unique_ptr<TestServer>, std::string> create(
      const ServerOptions& options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds the listener and serves on background threads; answers the port.
  // Connections are accepted as soon as this returns. Ignores SIGPIPE for the
  // whole process, so a client that goes away mid-reply cannot end it.
  std::expected<int, std::string> start();
  // Stops accepting, ends stalled replies and joins the workers. Idempotent.
  void stop();

  int port() const;
  // "https://127.0.0.1:{port}".
  std::string url() const;
  // The certificate presented now (changes on rotation).
  std::string fingerprint() const;
  // The one line printed at start:
  // {"event":"listening","url":...,"port":...,"fingerprint":...,"pid":...}
  std::string identify_line() const;

  struct Rep;

 private:
  explicit TestServer(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_TEST_SERVER_H_
