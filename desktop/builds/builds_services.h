// What the build and editor-binaries commands take from the system, so tests
// can stand in for it: the wait between retries of a failed chunk, the limit
// of a finalize, the limit on a download that stops sending, and the renames that move files into a
// project (a running editor may hold one open).
#ifndef QUARVANE_DESKTOP_BUILDS_BUILDS_SERVICES_H_
#define QUARVANE_DESKTOP_BUILDS_BUILDS_SERVICES_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "desktop/server_commands/long_request.h"

namespace quarvane::desktop {

// Moves files into place. On Windows a running editor holds its modules open
// and a rename over one fails with a sharing or lock violation; on Linux the
// rename succeeds, so that branch is reached only through a stand-in.
class FileMover {
 public:
  virtual ~FileMover() = default;
  // Renames `from` to `to`, replacing a file there.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Whether the error says another program holds the file.
  virtual bool is_lock_violation(std::error_code error) const = 0;
};

// std::filesystem::rename; ETXTBSY and EBUSY count as held by another program.
std::shared_ptr<FileMover> system_file_mover();

struct BuildsServices {
  // Waits before a chunk is tried again (500 ms times the failures in a row).
  std::function<void(std::chrono::milliseconds)> backoff;
  // The limit of a finalize: the server checks the whole file's digest
  // before it answers, which for a large file takes longer than the shared
  // client's limit allows.
  std::chrono::seconds finalize_limit = kLongRequestLimit;
  // A download that receives nothing for this long ends.
  std::chrono::seconds stall_limit{120};
  std::shared_ptr<FileMover> mover;
  // Numbers the temporaries of editor-binary downloads, so two never share
  // a name; shared by every command built from these services.
  std::shared_ptr<std::atomic<std::uint64_t>> download_sequence =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  static BuildsServices system();
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_BUILDS_SERVICES_H_
