/*
 * Writes the whole store as one JSON document and reads it back at start. Each record type has a
 * saved and from_saved pair, nested from repository down to chunk reference, and save_locked and
 * load sit on top. Chunk references, commit files and locks are arrays read by position, so a
 * changed order must be changed on both sides. The readers throw json::exception on a missing or
 * mistyped value, and load catches it for the whole document.
 */
#include <system_error>

#include "common/atomic_file.h"
#include "repositories/repository_records.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// A reference becomes an array of hash, offset and size, such as ["ab", 0, 4096]. An empty list is
// saved as [], not null.
json chunk_refs_json(const std::vector<ChunkRef>& refs) {
  json list = json::array();
  for (const auto& c : refs)
    list.push_back({c.hash, c.offset, c.size});
  return list;
}

// Reads positions 0, 1 and 2 as chunk_refs_json wrote them; at() throws when an entry is too
// short.
std::vector<ChunkRef> chunk_refs_from(const json& list) {
  std::vector<ChunkRef> refs;
  for (const auto& c : list) {
    refs.push_back(
        {c.at(0).get<std::string>(), c.at(1).get<std::uint64_t>(), c.at(2).get<std::uint64_t>()});
  }
  return refs;
}

// The content_hash key is missing in two cases: a deletion has no digest at all, and another
// version may have a digest without a value yet. version_from_saved tells them apart by is_delete.
json saved_version(const FileVersion& v) {
  json version = {{"revision", v.revision},
                  {"is_delete", v.is_delete},
                  {"size", v.size},
                  {"chunks", chunk_refs_json(v.chunks)},
                  {"commit_hash", v.commit_hash},
                  {"created_at", v.created_at}};
  // A hash not yet asked for is worked out again after a restart.
  if (auto hex = v.content_hash ? v.content_hash->value() : std::nullopt)
    version["content_hash"] = *hex;
  return version;
}

FileVersion version_from_saved(const json& v) {
  // The values follow the member order of FileVersion. The nullptr stands in the place of
  // content_hash, which is set further down.
  FileVersion version{v.at("revision").get<std::int32_t>(),  v.at("is_delete").get<bool>(),
                      v.at("size").get<std::uint64_t>(),     nullptr,
                      chunk_refs_from(v.at("chunks")),       v.at("commit_hash").get<std::string>(),
                      v.at("created_at").get<std::int64_t>()};
  // A deletion must keep its null digest.
  if (version.is_delete)
    return version;
  auto hex = v.find("content_hash");
  // Saved non-empty text is taken as the known hash. Otherwise the digest is built from the chunk
  // hashes, in their saved order.
  if (hex != v.end() && hex->is_string() && !hex->get<std::string>().empty()) {
    version.content_hash = ContentDigest::known(hex->get<std::string>());
  } else {
    std::vector<std::string> hashes;
    for (const ChunkRef& c : version.chunks)
      hashes.push_back(c.hash);
    version.content_hash = ContentDigest::of_chunks(std::move(hashes));
  }
  return version;
}

}  // namespace

json RepositoryStore::FileRecord::saved() const {
  json saved_versions = json::array();
  for (const auto& v : versions)
    saved_versions.push_back(saved_version(v));
  return {{"id", id},
          {"path", path},
          {"created_at", created_at},
          {"updated_at", updated_at},
          {"versions", std::move(saved_versions)}};
}

// Versions are appended in saved order, which keeps them oldest first as garbage collection
// expects.
RepositoryStore::FileRecord RepositoryStore::FileRecord::from_saved(const json& f) {
  FileRecord rec;
  rec.id = f.at("id").get<std::int64_t>();
  rec.path = f.at("path").get<std::string>();
  rec.created_at = f.at("created_at").get<std::int64_t>();
  rec.updated_at = f.at("updated_at").get<std::int64_t>();
  for (const auto& v : f.at("versions"))
    rec.versions.push_back(version_from_saved(v));
  return rec;
}

// A file entry holds path, revision, size, deletion flag and chunks, such as ["a.txt", 7, 12,
// false, [["ab", 0, 12]]].
json RepositoryStore::CommitRecord::saved() const {
  json saved_files = json::array();
  for (const auto& f : files)
    saved_files.push_back({f.path, f.revision, f.size, f.is_delete, chunk_refs_json(f.chunks)});
  return {{"commit_hash", commit_hash},
          {"message", message},
          {"author", author},
          {"created_at", created_at},
          {"max_revision", max_revision},
          {"files", std::move(saved_files)}};
}

// The two empty braces leave their members empty; the files then go in one at a time through
// add().
RepositoryStore::CommitRecord RepositoryStore::CommitRecord::from_saved(const json& c) {
  CommitRecord rec{c.at("commit_hash").get<std::string>(),
                   c.at("message").get<std::string>(),
                   c.at("author").get<std::string>(),
                   c.at("created_at").get<std::int64_t>(),
                   {},
                   c.at("max_revision").get<std::int32_t>(),
                   {}};
  for (const auto& f : c.at("files")) {
    rec.add({f.at(0).get<std::string>(), f.at(1).get<std::int32_t>(), f.at(2).get<std::uint64_t>(),
             f.at(3).get<bool>(), chunk_refs_from(f.at(4))});
  }
  return rec;
}

// The order here is the one from_saved reads by index, from 0 for the id to 5 for expires_at.
json RepositoryStore::LockRecord::saved() const {
  return {id, path, user_id, username, acquired_at, expires_at};
}

RepositoryStore::LockRecord RepositoryStore::LockRecord::from_saved(const json& l) {
  return LockRecord{l.at(0).get<std::string>(),  l.at(1).get<std::string>(),
                    l.at(2).get<std::int64_t>(), l.at(3).get<std::string>(),
                    l.at(4).get<std::int64_t>(), l.at(5).get<std::int64_t>()};
}

// The map keys of files and locks are not written, because each record carries its own path and
// from_saved rebuilds the keys from it. lock_acquisitions is left out, so it does not outlast a
// restart.
json RepositoryStore::Repository::saved() const {
  json saved_files = json::array();
  for (const auto& [path, f] : files)
    saved_files.push_back(f.saved());
  json saved_commits = json::array();
  for (const auto& c : commits)
    saved_commits.push_back(c.saved());
  json saved_locks = json::array();
  for (const auto& [path, l] : locks)
    saved_locks.push_back(l.saved());
  return {{"id", id},
          {"name", name},
          {"description", nullable_text(description)},
          {"is_active", is_active},
          {"created_at", created_at},
          {"updated_at", updated_at},
          {"head_revision", head_revision},
          {"files", std::move(saved_files)},
          {"commits", std::move(saved_commits)},
          {"locks", std::move(saved_locks)}};
}

RepositoryStore::Repository RepositoryStore::Repository::from_saved(const json& r) {
  Repository repo;
  repo.id = r.at("id").get<std::int64_t>();
  repo.name = r.at("name").get<std::string>();
  // The key must be there, but null is accepted and leaves the description unset.
  if (r.at("description").is_string())
    repo.description = r["description"].get<std::string>();
  // A state without this key loads the repository as active.
  repo.is_active = r.value("is_active", true);
  repo.created_at = r.at("created_at").get<std::int64_t>();
  repo.updated_at = r.at("updated_at").get<std::int64_t>();
  repo.head_revision = r.at("head_revision").get<std::int32_t>();
  // A file with no versions is dropped, which upholds the rule that a held file has at least one.
  // If a path occurs twice, emplace keeps the first.
  for (const auto& f : r.at("files")) {
    FileRecord rec = FileRecord::from_saved(f);
    if (!rec.versions.empty())
      repo.files.emplace(rec.path, std::move(rec));
  }
  for (const auto& c : r.at("commits"))
    repo.add_commit(CommitRecord::from_saved(c));
  for (const auto& l : r.at("locks")) {
    LockRecord rec = LockRecord::from_saved(l);
    repo.locks.emplace(rec.path, std::move(rec));
  }
  return repo;
}

// The caller must hold mu_, as this reads every repository. The whole state is written each time,
// not just the change.
void RepositoryStore::save_locked() const {
  if (data_folder_.empty())
    return;
  json repos = json::array();
  for (const auto& r : repos_)
    repos.push_back(r->saved());
  json state = {{"next_file_id", next_file_id_}, {"repositories", std::move(repos)}};
  // With an error code, a folder that cannot be created does not throw. The outcome of the write
  // is not passed on either, so callers carry on with the state in memory.
  std::error_code ec;
  std::filesystem::create_directories(data_folder_, ec);
  (void)common::replace_file_atomic(data_folder_ / "state.json", state.dump(),
                                    common::default_temp_name(data_folder_ / "state.json"));
}

// Takes no lock: the constructor calls it, before another thread can reach the store. Each early
// return leaves an empty store whose next file id is 1.
void RepositoryStore::load() {
  if (data_folder_.empty())
    return;
  auto text = common::read_file(data_folder_ / "state.json");
  if (!text)
    return;
  // With exceptions off, broken text yields a discarded value, which is not an object, so one
  // check covers it and valid JSON of another type.
  json state = json::parse(*text, nullptr, false);
  if (!state.is_object())
    return;
  // Repositories read before a bad one are already in repos_, and next_file_id_ is already set, so
  // the handler has to reset both.
  try {
    next_file_id_ = state.at("next_file_id").get<std::int64_t>();
    for (const auto& r : state.at("repositories"))
      repos_.push_back(std::make_unique<Repository>(Repository::from_saved(r)));
  } catch (const json::exception&) {
    // A state file we cannot read whole is not half-used: start empty.
    repos_.clear();
    next_file_id_ = 1;
  }
}

}  // namespace quarvane::test_server
