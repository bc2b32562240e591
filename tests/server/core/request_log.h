// RequestLog: what clients sent, request by request, so a test can assert
// the exact method, path, headers and body. Control requests (/__test/...)
// are not recorded. Bodies are kept up to 1 MiB each. Thread-safe.
#ifndef QUARVANE_TESTS_SERVER_CORE_REQUEST_LOG_H_
#define QUARVANE_TESTS_SERVER_CORE_REQUEST_LOG_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvane::test_server {

struct LoggedRequest {
  std::uint64_t seq = 0;
  std::string method;
  std::string target;                          // path with its query, as sent
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // lowercase names
  std::string body;
  std::uint64_t body_size = 0;
  int status = 0;     // 0: the connection was dropped without a reply
  std::string fault;  // the fault applied, if any
};

class RequestLog {
 public:
  explicit RequestLog(bool enabled) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }

  void record(LoggedRequest entry);
  // Entries with seq >= `since`, oldest first, each as
  // {seq, method, target, path, headers, body | body_base64, body_size,
  //  body_truncated, status, fault}.
  nlohmann::json entries_since(std::uint64_t since) const;
  void clear();

 private:
  bool enabled_;
  mutable std::mutex mu_;
  std::uint64_t next_seq_ = 1;
  std::vector<LoggedRequest> entries_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_REQUEST_LOG_H_
