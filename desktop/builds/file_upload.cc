/*
 * Sends one file to the server so that an interrupted upload goes on where the server's count
 * stands. upload_file repeats whole passes: each asks for the status, opens the file and sends
 * chunks from the received offset, and a failed chunk ends the pass after a wait, so the next pass
 * starts from a fresh count. The number of failures in a row lives in upload_file and is carried
 * through the passes. Once a pass is done, a single finalize request closes the upload. The two
 * helpers at the end work on manifest entries and are independent of the upload.
 */
#include "desktop/builds/file_upload.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/regular_file.h"
#include "common/url_encoding.h"
#include "desktop/server_commands/long_request.h"
#include "desktop/unreal/file_digest.h"
#include "desktop/unreal/unreal_project.h"

namespace quarvane::desktop {

namespace {

// Gives the path of a status or finalize request, such as /api/builds/7/upload-status?hash=...,
// with the file identified by its hash and not by its name.
std::string family_path(const FileUpload& upload, std::string_view step) {
  return std::string(upload.family == UploadFamily::kBuilds ? "/api/builds/" : "/api/binaries/") +
         std::to_string(upload.repo_id) + "/" + std::string(step) +
         "?hash=" + common::percent_encode(upload.hash);
}

CommandError file_failure(std::string_view what, const std::filesystem::path& path,
                          std::error_code code) {
  return CommandError::file_error(std::string(what) + " " + path_text(path) + ": " +
                                  code.message());
}

// Without a flag the upload cannot be cancelled, as for editor binaries.
bool cancelled(const FileUpload& upload) {
  return upload.cancel && upload.cancel->load();
}

CommandError cancel_error() {
  return CommandError::server_error("Publish cancelled by user");
}

// Owns the descriptor for one pass, so each early return closes it. Copying is forbidden because
// two owners would close the same number twice.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The next chunk of the file from `offset`: up to 32 MiB, fewer where the
// bytes hashed or the file end. Read straight into the string the request
// sends, so a chunk is neither zero-filled first nor copied after, and a
// small file costs a buffer of its own size only.
CommandResult<std::string> read_chunk(const FileUpload& upload, int fd, std::uint64_t offset) {
  // `offset` must not be beyond `upload.size`, since the unsigned difference would wrap; the
  // calling loop ensures this. A file of 70 MiB gives chunks of 32, 32 and 6 MiB.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kUploadChunkBytes, upload.size - offset));
  std::string bytes;
  int error = 0;
  bytes.resize_and_overwrite(want, [&](char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      // Reads at an explicit position, so the result depends on `offset` alone and not on where an
      // earlier read stopped. One call may return less than asked, hence the loop.
      ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    // The string takes this length, so a file that ends early gives a shorter chunk without
    // padding.
    return got;
  });
  // The error is carried out of the callback in a variable, because the callback itself can only
  // return a length. Bytes read before the error are dropped.
  if (error != 0)
    return std::unexpected(
        file_failure("read", upload.path, std::error_code(error, std::generic_category())));
  return bytes;
}

CommandResult<records::UploadStatus> send_chunk(const ApiClient& api, const FileUpload& upload,
                                                std::uint64_t offset, std::string bytes) {
  return upload.family == UploadFamily::kBuilds
             ? api.upload_build_chunk(upload.repo_id, upload.hash, offset, std::move(bytes))
             : api.upload_binaries_chunk(upload.repo_id, upload.hash, offset, std::move(bytes));
}

// kRetry asks upload_file for another pass; errors that must end the upload travel as the
// unexpected value instead.
enum class Attempt { kDone, kRetry };

// One pass from the server's status to the end of the file. A failed chunk
// answers kRetry until the failures in a row pass the limit.
CommandResult<Attempt> attempt_upload(const ApiClient& api, const FileUpload& upload,
                                      const BuildsServices& services, int& failures) {
  CommandResult<records::UploadStatus> status = api.request_data<records::UploadStatus>(
      "GET", family_path(upload, "upload-status"), std::nullopt, "No data returned");
  if (!status)
    return std::unexpected(std::move(status.error()));
  // The server already holds the whole file, so it is not even opened here; upload_file still
  // finalizes.
  if (status->complete)
    return Attempt::kDone;
  // The server's count decides where to go on, not what an earlier pass believed it had sent: a
  // chunk may have been stored although its answer was lost.
  std::uint64_t offset = status->received;
  if (upload.on_progress)
    upload.on_progress(std::min(offset, upload.size));
  common::IoResult<int> opened = common::open_regular_file(upload.path);
  if (!opened)
    return std::unexpected(file_failure("open", upload.path, opened.error().code));
  FileHandle file(*opened);
  // The loop below would send nothing for an empty file, so a single empty chunk is sent to tell
  // the server about it.
  if (upload.size == 0) {
    CommandResult<records::UploadStatus> sent = send_chunk(api, upload, 0, std::string());
    if (!sent)
      return std::unexpected(std::move(sent.error()));
    return Attempt::kDone;
  }
  while (offset < upload.size) {
    // Looked at before each chunk, so a cancel takes effect once the chunk under way has ended,
    // and after a back-off only in the next pass.
    if (cancelled(upload))
      return std::unexpected(cancel_error());
    CommandResult<std::string> chunk = read_chunk(upload, file.fd(), offset);
    if (!chunk)
      return std::unexpected(std::move(chunk.error()));
    // Taken before the chunk is moved into the request, after which its size can no longer be
    // read.
    const std::size_t got = chunk->size();
    // The file is now shorter than when it was hashed. The pass counts as done and the finalize
    // step gives the verdict.
    if (got == 0)
      break;
    CommandResult<records::UploadStatus> sent = send_chunk(api, upload, offset, std::move(*chunk));
    if (!sent) {
      // The waits after failures 1, 2 and 9 are 500, 1000 and 4500 ms; the tenth in a row returns
      // the chunk's error without waiting.
      if (++failures > kMaxChunkRetries)
        return std::unexpected(std::move(sent.error()));
      services.backoff(std::chrono::milliseconds(500) * failures);
      return Attempt::kRetry;
    }
    offset += got;
    // Only an accepted chunk clears the count. A status request that succeeds does not, or a chunk
    // that fails each time would be retried without end.
    failures = 0;
    if (upload.on_progress)
      upload.on_progress(offset);
  }
  return Attempt::kDone;
}

}  // namespace

CommandResult<void> upload_file(const ApiClient& api, const FileUpload& upload,
                                const BuildsServices& services) {
  // Kept outside the passes, as each failed chunk ends its pass.
  int failures = 0;
  for (;;) {
    CommandResult<Attempt> attempt = attempt_upload(api, upload, services, failures);
    if (!attempt)
      return std::unexpected(std::move(attempt.error()));
    if (*attempt == Attempt::kDone)
      break;
  }
  CommandResult<ServerReply<records::UploadBuildResult>> finalized =
      long_request<records::UploadBuildResult>(api, "POST", family_path(upload, "finalize-upload"),
                                               std::nullopt, services.finalize_limit);
  if (!finalized)
    return std::unexpected(std::move(finalized.error()));
  // The content of the answer is not used, but its absence counts as a failed finalize.
  if (!finalized->data)
    return std::unexpected(CommandError::server_error("No data returned"));
  return {};
}

std::optional<std::string> find_game_executable(const std::vector<records::ManifestFile>& files) {
  std::optional<std::string> best;
  for (const records::ManifestFile& file : files) {
    std::string path = file.path;
    // The tests run on a copy with forward slashes, so Windows paths match too; the result is the
    // path as the manifest spells it.
    std::ranges::replace(path, '\\', '/');
    if (!path.ends_with(".exe") || path.find("/Engine/") != std::string::npos ||
        path.find("/Plugins/") != std::string::npos || path.ends_with("CrashReportClient.exe"))
      continue;
    // Strictly shorter, so the first of two equally long paths stays. Of "Game.exe" and
    // "Game/Binaries/Win64/Game.exe" the first is chosen.
    if (!best || path.size() < best->size())
      best = file.path;
  }
  return best;
}

bool file_matches_manifest(const std::filesystem::path& path, std::string_view hash,
                           std::int64_t size) {
  std::error_code error;
  // Does not follow a link, so a link to a matching file still counts as no match.
  std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status))
    return false;
  std::uintmax_t length = std::filesystem::file_size(path, error);
  // The size is compared first because it is cheap: a file of the wrong length is refused without
  // hashing it. A negative manifest size matches nothing.
  if (error || size < 0 || length != static_cast<std::uintmax_t>(size))
    return false;
  CommandResult<FileDigest> digest = sha256_file_blocking(path);
  if (!digest || digest->sha256.size() != hash.size())
    return false;
  return std::ranges::equal(digest->sha256, hash, [](char a, char b) {
    auto lower = [](char c) {
      // ASCII only and independent of the locale: 'A' is 65 and 'a' is 97.
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    return lower(a) == lower(b);
  });
}

}  // namespace quarvane::desktop
