/*
 * Supplies the real system behind the commands: a mover that renames through std::filesystem and a
 * back-off that sleeps the calling thread.
 */
#include "desktop/builds/builds_services.h"

#include <cerrno>
#include <thread>

namespace quarvane::desktop {

namespace {

class SystemFileMover final : public FileMover {
 public:
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    // The overload with an error code reports a failure as a value instead of throwing.
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
  }
  bool is_lock_violation(std::error_code error) const override {
    return error == std::errc::text_file_busy || error == std::errc::device_or_resource_busy;
  }
};

}  // namespace

std::shared_ptr<FileMover> system_file_mover() {
  return std::make_shared<SystemFileMover>();
}

// The limits keep their defaults; each call makes a new download counter, which copies of the
// result share.
BuildsServices BuildsServices::system() {
  BuildsServices services;
  services.backoff = [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };
  services.mover = system_file_mover();
  return services;
}

}  // namespace quarvane::desktop
