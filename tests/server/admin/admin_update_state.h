// What the server says of its own software: the version /api/server-info
// reports and its update status, which an administrator's update request
// sets to "updating", and the release manifest the download route serves.
// Tests set all of them through /__test/server-update. Thread-safe.
#ifndef QUARVANE_TESTS_SERVER_ADMIN_ADMIN_UPDATE_STATE_H_
#define QUARVANE_TESTS_SERVER_ADMIN_ADMIN_UPDATE_STATE_H_

#include <mutex>
#include <optional>
#include <string>

namespace quarvane::test_server {

class ServerUpdateState {
 public:
  struct Manifest {
    int status = 404;
    std::string body;
    std::string content_type = "application/json";
  };

  explicit ServerUpdateState(std::string version) : version_(std::move(version)) {}

  // The version, or nothing when a test made the reply leave it out.
  std::optional<std::string> version() const {
    std::lock_guard lock(mu_);
    return version_;
  }
  std::optional<std::string> update_status() const {
    std::lock_guard lock(mu_);
    return update_status_;
  }
  Manifest manifest() const {
    std::lock_guard lock(mu_);
    return manifest_;
  }
  void set_version(std::optional<std::string> version) {
    std::lock_guard lock(mu_);
    version_ = std::move(version);
  }
  void set_update_status(std::optional<std::string> status) {
    std::lock_guard lock(mu_);
    update_status_ = std::move(status);
  }
  void set_manifest(Manifest manifest) {
    std::lock_guard lock(mu_);
    manifest_ = std::move(manifest);
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> version_;
  std::optional<std::string> update_status_;
  Manifest manifest_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ADMIN_ADMIN_UPDATE_STATE_H_
