// The chunking phase of a check-in's upload (upload_driver.h): every file of
// the session without chunk lists is cut into content-defined chunks, as
// many files at once as there are processors, and its lists and stamp are
// recorded in the session. A file chunked by an earlier run keeps its lists
// only while it still looks the way it did then.
#ifndef QUARVANE_DESKTOP_TRANSFER_UPLOAD_CHUNKING_H_
#define QUARVANE_DESKTOP_TRANSFER_UPLOAD_CHUNKING_H_

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/core/runtime.h"
#include "desktop/transfer/upload_driver.h"
#include "desktop/transfer/upload_session.h"

namespace quarvane::desktop {

// Drops the file's chunk lists and uploaded ids, so it is chunked again.
void forget_chunk_lists(records::FileUploadState& file);

// Forgets the chunk lists of every chunked file whose size or modification
// time no longer match its stamp, or that has none. Blocking.
void forget_changed_files(UploadSession& session, const std::filesystem::path& local_path);

// Chunks every file of `session` without chunk lists, reporting progress
// from `start`. Returns the first failure's text ("Upload cancelled" when
// the cancel flag stopped it); the files still being read then finish
// unrecorded.
asio::awaitable<std::expected<void, std::string>> chunk_new_files(
    Runtime& runtime, UploadSession& session, const std::filesystem::path& local_path,
    const CancelFlag& cancel, const UploadProgressContext& progress,
    std::chrono::steady_clock::time_point start);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_UPLOAD_CHUNKING_H_
