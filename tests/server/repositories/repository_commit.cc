/*
 * Turns a commit request into new file versions and a commit record. Chunk checks come first,
 * without the store's mutex; under it, file locks are checked for the whole request before
 * anything changes. Each new version then goes into both the file's history and the commit, which
 * must agree on revision, size and chunks. A commit hash may be sent again, either to retry a
 * batch or to add more files to the same commit.
 */
#include "repositories/repository_records.h"

#include <algorithm>

#include "common/uuid.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// Offsets must follow one another from 0 and every chunk must be stored with
// the size the entry claims; answers the file's size.
ApiResult<std::uint64_t> check_chunk_tiling(const CommitRequest::File& file,
                                            const ChunkStore& chunks) {
  // Chunks of 100 and 50 bytes at offsets 0 and 100 give 150. A second offset of 90 would overlap
  // and 110 would leave a gap, so both are refused. An empty chunk list gives 0, an empty file.
  std::uint64_t expected_offset = 0;
  for (const ChunkRef& c : file.chunks) {
    std::optional<std::uint64_t> stored = chunks.size(c.hash);
    if (!stored) {
      return std::unexpected(ApiFailure::bad_request(
          "Missing chunk " + c.hash + " for " + file.path, "MISSING_CHUNK"));
    }
    if (*stored != c.size) {
      return std::unexpected(ApiFailure::bad_request("Chunk " + c.hash + " is " +
                                                         std::to_string(*stored) + " bytes, not " +
                                                         std::to_string(c.size),
                                                     "CHUNK_SIZE_MISMATCH"));
    }
    if (c.offset != expected_offset) {
      return std::unexpected(ApiFailure::bad_request(
          "Chunk offsets of " + file.path + " do not tile the file: expected offset " +
              std::to_string(expected_offset) + ", got " + std::to_string(c.offset),
          "BAD_OFFSETS"));
    }
    expected_offset += c.size;
  }
  return expected_offset;
}

// Null for a deletion, so readers must test `is_delete` before using a version's digest. The
// hashes keep the order of the chunks in the file.
std::shared_ptr<ContentDigest> content_digest_of(const CommitRequest::File& file) {
  if (file.is_delete)
    return nullptr;
  std::vector<std::string> hashes;
  hashes.reserve(file.chunks.size());
  for (const ChunkRef& c : file.chunks)
    hashes.push_back(c.hash);
  return ContentDigest::of_chunks(std::move(hashes));
}

// Compares the references in order, without reading chunk content: the same bytes cut at different
// places count as different.
bool same_chunk_refs(const std::vector<ChunkRef>& a, const std::vector<ChunkRef>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hash != b[i].hash || a[i].offset != b[i].offset || a[i].size != b[i].size) {
      return false;
    }
  }
  return true;
}

// Each file's size, in the request's order (0 for a deletion), once its
// chunks are checked.
ApiResult<std::vector<std::uint64_t>> checked_file_sizes(const CommitRequest& request,
                                                         const ChunkStore& chunks) {
  std::vector<std::uint64_t> sizes;
  for (const auto& file : request.files) {
    if (file.is_delete) {
      // The placeholder keeps sizes[i] in step with request.files[i], which the commit loop relies
      // on.
      sizes.push_back(0);
      continue;
    }
    auto size = check_chunk_tiling(file, chunks);
    if (!size)
      return std::unexpected(size.error());
    sizes.push_back(*size);
  }
  return sizes;
}

}  // namespace

ApiResult<json> RepositoryStore::commit(std::string_view repo_id, const Actor& actor,
                                        const CommitRequest& request, const ChunkStore& chunks,
                                        std::int64_t now) {
  // The checks read only the chunk store, so they run before the lock. The
  // content hashes wait until a reply asks for them.
  auto checked = checked_file_sizes(request, chunks);
  if (!checked)
    return std::unexpected(checked.error());
  const std::vector<std::uint64_t>& sizes = *checked;

  std::lock_guard lock(mu_);
  Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  // A path without a live lock may be committed by anyone; only another user's live lock refuses
  // it. The loop finishes before the first change, so a conflict on the last file leaves no part
  // of the request recorded.
  for (const auto& file : request.files) {
    const LockRecord* held = repo->live_lock(file.path, now);
    if (held != nullptr && held->user_id != actor.id) {
      return std::unexpected(
          ApiFailure::conflict("File is locked by " + held->username + ": " + file.path, "LOCKED"));
    }
  }
  std::string commit_hash = request.commit_hash.empty() ? common::uuid_v4() : request.commit_hash;
  // A known hash extends the existing record, which keeps its first message, author and time. The
  // pointer stays good through the loop because no further commit is added to the vector.
  CommitRecord* record = repo->commit_named(commit_hash);
  if (record == nullptr) {
    record = &repo->add_commit(
        CommitRecord{commit_hash, request.message, actor.username, now, {}, 0, {}});
  }
  std::int32_t revision = 0;  // taken only when something new is committed
  json revisions = json::array();
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    const auto& file = request.files[i];
    auto earlier = record->by_path.find(file.path);
    // A retried file that matches what this commit last recorded for its path is answered with the
    // earlier revision, and no version is added. Different content for the same path falls through
    // and becomes a new version.
    if (earlier != record->by_path.end()) {
      const auto& f = record->files[earlier->second];
      if (f.is_delete == file.is_delete && same_chunk_refs(f.chunks, file.chunks)) {
        revisions.push_back({{"path", file.path}, {"revision_number", f.revision}});
        continue;
      }
    }
    auto existing = repo->files.find(file.path);
    if (file.is_delete && (existing == repo->files.end() || existing->second.latest().is_delete)) {
      continue;  // nothing to delete: no revision, nothing to sync
    }
    // All new versions of one call share a revision: with the head at 7, three changed files all
    // get 8 and the head ends at 8. A pure retry leaves the head alone.
    if (revision == 0)
      revision = ++repo->head_revision;
    // A first commit of the path creates an empty record here; the push_back below restores the
    // rule that `versions` is never empty, which latest() depends on.
    FileRecord& rec = repo->files[file.path];
    if (rec.versions.empty()) {
      rec.id = next_file_id_++;
      rec.path = file.path;
      rec.created_at = now;
    }
    rec.updated_at = now;
    rec.versions.push_back(FileVersion{revision, file.is_delete, sizes[i], content_digest_of(file),
                                       file.chunks, commit_hash, now});
    record->add({file.path, revision, sizes[i], file.is_delete, file.chunks});
    record->max_revision = std::max(record->max_revision, revision);
    // The committer now counts as having this revision, so file_status can call the file
    // "pristine" for them once no live lock covers it.
    repo->held[{actor.id, file.path}] = revision;
    revisions.push_back({{"path", file.path}, {"revision_number", revision}});
  }
  repo->updated_at = now;
  save_locked();
  return json{{"commit_hash", commit_hash},
              {"files_committed", revisions.size()},
              {"revisions", std::move(revisions)}};
}

}  // namespace quarvane::test_server
