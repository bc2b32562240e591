/*
 * Stores a workspace's resumable upload session as one JSON file and works on the session in
 * memory. Saving, loading and removing all get the file's place from `upload_session_path`, so
 * they agree on it. Creating a session, adding paths and counting bytes touch no disk, so their
 * changes last only once the caller saves.
 */
#include "desktop/transfer/upload_session.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "common/atomic_file.h"
#include "common/uuid.h"
#include "json/json.h"

namespace quarvane::desktop {

std::filesystem::path upload_session_path(const std::filesystem::path& workspace_root) {
  return workspace_root / ".quarvane" / "upload-session.json";
}

common::IoResult<void> save_upload_session(const UploadSession& session,
                                           const std::filesystem::path& workspace_root) {
  std::filesystem::path path = upload_session_path(workspace_root);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // An existing folder sets no error, so `ec` here means the folder could not be made.
  if (ec)
    return std::unexpected(common::IoError{path.parent_path().string(), ec});
  return common::replace_file_atomic(path, json::encode_json_pretty(session),
                                     common::default_temp_name(path));
}

common::IoResult<void> remove_upload_session(const std::filesystem::path& workspace_root) {
  std::filesystem::path path = upload_session_path(workspace_root);
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (ec)
    return {};  // no such file
  // `remove` gives false without an error when the file vanished after the check above, which
  // still counts as success.
  if (!std::filesystem::remove(path, ec) && ec)
    return std::unexpected(common::IoError{path.string(), ec});
  return {};
}

std::expected<std::optional<UploadSession>, std::string> load_upload_session(
    const std::filesystem::path& workspace_root) {
  std::filesystem::path path = upload_session_path(workspace_root);
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // Only a file that is not there is "no session"; one that cannot be looked
  // at is as unreadable as one that cannot be read.
  if (ec == std::errc::no_such_file_or_directory)
    return std::optional<UploadSession>();
  if (ec)
    return std::unexpected(common::IoError{path.string(), ec}.message());
  common::IoResult<std::string> text = common::read_file(path);
  if (!text)
    return std::unexpected(text.error().detail());
  json::JsonResult<UploadSession> session = json::decode_json<UploadSession>(*text);
  if (!session)
    return std::unexpected(session.error().text());
  return std::optional<UploadSession>(std::move(*session));
}

UploadSession new_upload_session(std::string repo_id, std::string message, common::UtcTime now) {
  UploadSession session;
  session.id = common::uuid_v4();
  session.repo_id = std::move(repo_id);
  session.message = std::move(message);
  session.started_at = now;
  session.updated_at = now;
  return session;
}

void add_upload_paths(UploadSession& session, const std::vector<std::string>& paths,
                      common::UtcTime now) {
  // Seeded with the stored paths, so entries of a resumed session keep their chunk lists and
  // status.
  std::unordered_set<std::string> known;
  for (const records::FileUploadState& file : session.files)
    known.insert(file.path);
  for (const std::string& path : paths) {
    // `insert` also catches repeats within `paths`: A, B, A adds two entries.
    if (!known.insert(path).second)
      continue;
    records::FileUploadState file;
    file.path = path;
    session.files.push_back(std::move(file));
    session.updated_at = now;
  }
}

std::uint64_t uploaded_bytes(const std::vector<records::FileUploadState>& files) {
  std::uint64_t total = 0;
  for (const records::FileUploadState& file : files) {
    if (file.uploaded_chunks.empty())
      continue;
    // The two lists may differ in length, and the shorter one bounds the index: three hashes with
    // two sizes compare only indices 0 and 1.
    std::size_t n = std::min(file.chunk_hashes.size(), file.chunk_sizes.size());
    for (std::size_t j = 0; j < n; ++j) {
      // Counted per index, so a hash listed twice in a file adds its size twice.
      if (file.uploaded_chunks.contains(file.chunk_hashes[j]))
        total += file.chunk_sizes[j];
    }
  }
  return total;
}

}  // namespace quarvane::desktop
