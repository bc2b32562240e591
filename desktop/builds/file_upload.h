// The resumable per-file upload that builds and editor binaries share: ask
// the server how much of the file (by its SHA-256) it holds, send the rest
// in 32 MiB chunks, finalize. A failed chunk is tried again after a wait
// that grows with the failures in a row, from the server's own count, up to
// ten failures in a row; the status and finalize steps are not retried.
//
// Also the choice of a build's game executable and the check the install
// uses to skip a file that is already in place.
#ifndef QUARVANE_DESKTOP_BUILDS_FILE_UPLOAD_H_
#define QUARVANE_DESKTOP_BUILDS_FILE_UPLOAD_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/api/api_client.h"
#include "desktop/builds/builds_services.h"
#include "desktop/net/command_error.h"
#include "records/build_records.h"

namespace quarvane::desktop {

inline constexpr std::size_t kUploadChunkBytes = 32u << 20;
// Failures of a chunk in a row that are still tried again; the next ends it.
inline constexpr int kMaxChunkRetries = 9;
// The largest file a build or a binaries set may hold (exactly this is allowed).
inline constexpr std::uint64_t kMaxPublishedFileBytes = 8ull << 30;

enum class UploadFamily { kBuilds, kBinaries };

struct FileUpload {
  UploadFamily family = UploadFamily::kBuilds;
  std::int64_t repo_id = 0;
  std::filesystem::path path;
  std::string hash;
  // The bytes hashed: exactly these are sent, however the file has changed
  // since (the server's digest check then refuses a changed file).
  std::uint64_t size = 0;
  // Builds only: "Publish cancelled by user" once set.
  std::shared_ptr<std::atomic<bool>> cancel;
  // Builds only: how many bytes of this file the server holds, after the
  // status and after every chunk.
  std::function<void(std::uint64_t)> on_progress;
};

// Blocking. Errors as the server client maps them; FILE_ERROR "open {}: {}",
// "read {}: {}"; SERVER_ERROR "Publish cancelled by user".
CommandResult<void> upload_file(const ApiClient& api, const FileUpload& upload,
                                const BuildsServices& services);

// The shortest path (upload order among equals) ending in ".exe" that holds
// neither "/Engine/" nor "/Plugins/" and is no CrashReportClient.exe.
std::optional<std::string> find_game_executable(const std::vector<records::ManifestFile>& files);

// True when `path` is a regular file (not a link) of `size` bytes whose
// SHA-256 equals `hash`, letter case aside. Every failure is false. Blocking.
bool file_matches_manifest(const std::filesystem::path& path, std::string_view hash,
                           std::int64_t size);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_FILE_UPLOAD_H_
