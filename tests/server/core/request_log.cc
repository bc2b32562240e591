/*
 * Keeps a numbered list of requests in memory and renders it as JSON from a given number on. One
 * mutex guards the list and the counter, so entries stand in order of seq.
 */
#include "core/request_log.h"

#include "common/base64.h"

namespace quarvane::test_server {

namespace {

// Limits the stored bytes of one body, not the number of entries.
constexpr std::size_t kMaxKeptBody = 1 << 20;

bool is_utf8(const std::string& s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    if (c < 0x80)
      extra = 0;
    else if ((c >> 5) == 0x6)
      extra = 1;
    else if ((c >> 4) == 0xe)
      extra = 2;
    else if ((c >> 3) == 0x1e)
      extra = 3;
    else
      return false;
    // i is below n here, so the subtraction cannot wrap. A body cut in the middle of a character
    // fails this test and is listed as base64.
    if (extra > n - i - 1)
      return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2)
        return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

void RequestLog::record(LoggedRequest entry) {
  if (!enabled_)
    return;
  // The size is taken before the cut, since entries_since compares the two to report
  // body_truncated.
  entry.body_size = entry.body.size();
  if (entry.body.size() > kMaxKeptBody)
    entry.body.resize(kMaxKeptBody);
  std::lock_guard lock(mu_);
  entry.seq = next_seq_++;
  entries_.push_back(std::move(entry));
}

nlohmann::json RequestLog::entries_since(std::uint64_t since) const {
  std::lock_guard lock(mu_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries_) {
    if (e.seq < since)
      continue;
    nlohmann::json j = {{"seq", e.seq},
                        {"method", e.method},
                        {"target", e.target},
                        {"path", e.path},
                        {"headers", e.headers},
                        {"body_size", e.body_size},
                        {"body_truncated", e.body.size() < e.body_size},
                        {"status", e.status},
                        {"fault", e.fault}};
    if (is_utf8(e.body))
      j["body"] = e.body;
    else
      j["body_base64"] = common::base64_encode(e.body);
    list.push_back(std::move(j));
  }
  return list;
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  // next_seq_ is left as it is, so numbers are not reused after a clear.
  entries_.clear();
}

}  // namespace quarvane::test_server
