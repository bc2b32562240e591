// The one way published files are fetched: the body is streamed into a
// temporary file beside its destination while it is counted and hashed; the
// transfer ends when the server stops sending for the stall limit or sends
// more than the manifest announced; the temporary is forced to disk and
// renamed into place only when its SHA-256 matches. A failed or interrupted
// download leaves the destination as it was and no temporary behind.
//
// Two forms: a packaged build's file (by path, cancellable, with progress)
// and an editor binary (by hash, into the install's staging folder). An
// editor binary is forced to disk and renamed at once; a build's files are
// handed back verified and still open, and wait in a PendingRenames so that
// many of them reach the disk together.
#ifndef QUARVANE_DESKTOP_BUILDS_VERIFIED_DOWNLOAD_H_
#define QUARVANE_DESKTOP_BUILDS_VERIFIED_DOWNLOAD_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/api/api_client.h"
#include "desktop/builds/builds_services.h"
#include "desktop/core/app_state.h"
#include "desktop/core/events.h"
#include "records/build_records.h"

namespace quarvane::desktop {

// A download's temporary file, open for writing. Closed, and removed unless
// it was renamed into place, when dropped.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;

  // Creates (or truncates) `path`: FILE_ERROR "create {}: {}" on failure.
  CommandResult<void> create(const std::filesystem::path& path);
  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // 0 or the system's error number.
  int write_all(std::string_view bytes);
  // Asks the system to start writing what was written so far to the disk,
  // without waiting, so a later force to disk has little left to do.
  void start_writeback();
  // Forces the bytes to disk and closes the file: 0 or the error number.
  int flush_and_close();
  // The file was renamed into place: nothing to remove any more.
  void placed() { path_.clear(); }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t written_ = 0;
  std::uint64_t writeback_from_ = 0;
};

// A build file received whole and matching its hash, still under its
// temporary name and not yet forced to disk.
struct FetchedBuildFile {
  std::uint64_t received = 0;
  TempFile temp;
  std::filesystem::path dest;
};

// Build files waiting to be forced to disk and renamed into place, in the
// order they were fetched. Forced one by one, each small file costs a
// journal commit or a device flush of its own, several milliseconds, which
// over thousands of small files outweighs their transfer; forced together
// from several threads, the file system serves them with a few shared
// flushes. Each file still reaches its name only after its own bytes are on
// disk, so a crash never leaves a partial file under a final name.
// Dropping the queue removes the temporaries not yet renamed.
class PendingRenames {
 public:
  explicit PendingRenames(std::shared_ptr<FileMover> mover) : mover_(std::move(mover)) {}

  void add(FetchedBuildFile file);
  // Enough waits that it is time to place it.
  bool full() const;
  // Forces every waiting file to disk, then renames each in order. On the
  // first failure (FILE_ERROR "flush {}: {}" with the temporary, or
  // "finalize {}: {}" with the destination) the files before it are in
  // place and the temporaries of it and those after it are removed, as if
  // the files had been finished one at a time. Leaves the queue empty.
  CommandResult<void> place_all();

 private:
  std::shared_ptr<FileMover> mover_;
  std::vector<FetchedBuildFile> files_;
  std::uint64_t bytes_ = 0;
};

// What a build file's download reports and asks while it runs; called on
// the downloading thread.
struct BuildFileWatch {
  // True: the download ends as "Download cancelled by user".
  std::function<bool()> cancelled;
  // The bytes of the body received so far, after each piece.
  std::function<void(std::uint64_t received)> on_bytes;
};

// GET {base}/api/builds/{repo}/{build}/file?path={percent-encoded path}.
// The caller has made `dest`'s folder. Answers the file received and
// verified, for a PendingRenames to place. Blocking; downloads of different
// destinations may run on several threads at once.
CommandResult<FetchedBuildFile> download_build_file(const ApiClient& api, std::int64_t repo_id,
                                                    std::int64_t build_id,
                                                    const records::ManifestFile& entry,
                                                    const std::filesystem::path& dest,
                                                    const BuildFileWatch& watch,
                                                    const BuildsServices& services);

// GET {base}/api/binaries/{repo}/file?hash={hash}; makes `dest`'s folder;
// the hash is compared without regard to letter case. Blocking.
CommandResult<void> download_binaries_file(const ApiClient& api, std::int64_t repo_id,
                                           const records::ManifestFile& entry,
                                           const std::filesystem::path& dest,
                                           const BuildsServices& services);

// "Not Found" for 404; "" for a status without a standard phrase.
std::string_view http_reason_phrase(int status);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_VERIFIED_DOWNLOAD_H_
