// UploadStore: the files uploaded one by one for builds and editor binaries,
// keyed by their SHA-256. A file grows chunk by chunk at the offset the
// server holds, so an interrupted upload resumes where it stopped; it is
// usable once finalize has checked its digest. One store per family
// (builds, binaries); one mutex guards it.
#ifndef QUARVANE_TESTS_SERVER_BUILDS_UPLOAD_STORE_H_
#define QUARVANE_TESTS_SERVER_BUILDS_UPLOAD_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

namespace quarvane::test_server {

class UploadStore {
 public:
  // {"complete", "received"}: complete once finalized.
  nlohmann::json status(const std::string& hash) const;
  // Appends `bytes` when `offset` is what the server holds (409 otherwise);
  // answers the new status.
  ApiResult<nlohmann::json> chunk(const std::string& hash, std::uint64_t offset,
                                  std::span<const std::uint8_t> bytes);
  // Checks the bytes held against `hash` (400 on a mismatch, which drops
  // them); answers {"hash", "size", "deduped"}.
  ApiResult<nlohmann::json> finalize(const std::string& hash);
  // The finalized content, or null.
  std::shared_ptr<const std::string> blob(const std::string& hash) const;
  // Stores `bytes` under `hash` as they are, whatever their digest.
  void plant(const std::string& hash, std::string bytes);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> partial_;
  std::map<std::string, std::shared_ptr<const std::string>> done_;
};

// 64 lower-case hexadecimal digits; 400 "Invalid hash" otherwise.
ApiResult<std::string> upload_hash(const std::string& text);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_BUILDS_UPLOAD_STORE_H_
