/*
 * Keeps the server's repositories in memory (files with their versions, commits, locks) and
 * rewrites them as one JSON state file when they change. A request names a repository by its id
 * text, find() resolves it, and the method answers with JSON, facts or an ApiFailure. mu_ guards
 * this state: the public methods take it, while find() and the helpers ending in _locked expect
 * the caller to hold it. A commit checks its chunks first, then adds versions under a new
 * repository-wide revision. Status, sync, snapshots and garbage collection all work from those
 * versions.
 */
#include "repository_store.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>
#include <variant>

#include "common/atomic_file.h"
#include "common/uuid.h"
#include "repo_path.h"
#include "server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

// One path's history. A delete is a version too, with is_delete set, so a deleted file keeps its
// record and id, and a later upload continues the same list.
struct RepositoryStore::FileRecord {
  std::int64_t id = 0;
  std::string path;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<FileVersion> versions;  // oldest first; never empty

  // Calling back() on an empty vector is undefined, so code that drops versions must also drop the
  // record once none are left, as collect_garbage() does.
  const FileVersion& latest() const { return versions.back(); }
  // The latest version at or below `revision`, if any.
  const FileVersion* at(std::int64_t revision) const {
    // Walks from the newest version back, so the first match is the highest one allowed. With
    // revisions 2, 5 and 9, at(6) gives 5, and at(1) gives null because nothing is that old.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      if (it->revision <= revision)
        return &*it;
    }
    return nullptr;
  }
};

// A commit may arrive in several requests that share a commit_hash, so `files` can grow after the
// record is made and can hold entries with different revisions.
struct RepositoryStore::CommitRecord {
  std::string commit_hash;
  std::string message;
  std::string author;
  std::int64_t created_at = 0;
  struct File {
    std::string path;
    std::int32_t revision = 0;
    std::uint64_t size = 0;
    bool is_delete = false;
    std::vector<ChunkRef> chunks;
  };
  std::vector<File> files;
  // The highest revision given to any batch of this commit; snapshot() shows the repository as of
  // this number. It is not lowered when obliterate() or collect_garbage() takes entries out of
  // `files`.
  std::int32_t max_revision = 0;
  // Where each path was last committed in `files`: a retried batch is found
  // without scanning a commit of many thousand files.
  std::unordered_map<std::string, std::size_t> by_path;

  void add(File file) {
    // The size before the push is the index the new entry will get, and file.path has to be read
    // before the move below. A path added twice points at its later entry.
    by_path[file.path] = files.size();
    files.push_back(std::move(file));
  }
};

// A lock may exist for a path that has no FileRecord, since checkout() asks only for a valid path.
// Expired records can linger in the map, so being present does not mean being locked.
struct RepositoryStore::LockRecord {
  std::string id;
  std::string path;
  std::int64_t user_id = 0;
  std::string username;
  std::int64_t acquired_at = 0;
  std::int64_t expires_at = 0;
};

// repos_ holds these through unique_ptr, so a pointer from find() stays valid when another
// repository is added.
struct RepositoryStore::Repository {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // The last revision handed out in this repository. It only grows, even when versions are
  // removed, so two commit calls do not get the same number.
  std::int32_t head_revision = 0;
  std::map<std::string, FileRecord> files;
  // Records are not removed or reordered, only emptied of files, which keeps the positions in
  // commit_index right.
  std::vector<CommitRecord> commits;                          // oldest first
  std::unordered_map<std::string, std::size_t> commit_index;  // hash -> position
  std::map<std::string, LockRecord> locks;
  bool is_active = true;
  // Gets a time when checkout() makes a lock or takes one over; renewing one's own lock adds
  // nothing.
  std::vector<std::int64_t> lock_acquisitions;  // not kept across restarts
  // (user, path): the revision last served to or committed by that user;
  // not kept across restarts.
  std::map<std::pair<std::int64_t, std::string>, std::int32_t> held;

  // The pointer goes into the commits vector, so it is good only until the next add_commit(),
  // which may reallocate.
  CommitRecord* commit_named(std::string_view hash) {
    auto it = commit_index.find(std::string(hash));
    return it == commit_index.end() ? nullptr : &commits[it->second];
  }
  CommitRecord& add_commit(CommitRecord record) {
    // Both the hash and the position must be taken before the record is moved into the vector.
    commit_index[record.commit_hash] = commits.size();
    commits.push_back(std::move(record));
    return commits.back();
  }
  // A lock ends at expires_at itself: with 1300 it is live at 1299 and gone at 1300. An expired
  // record is treated as absent but stays in the map, so a caller that wants the slot must
  // overwrite or erase it.
  const LockRecord* live_lock(const std::string& path, std::int64_t now) const {
    auto it = locks.find(path);
    if (it == locks.end() || it->second.expires_at <= now)
      return nullptr;
    return &it->second;
  }
};

namespace {

ApiFailure repo_not_found() {
  return ApiFailure::not_found("Repository not found", "REPO_NOT_FOUND");
}

ApiFailure invalid_path(const std::string& path) {
  return ApiFailure::bad_request("Invalid path: " + path, "INVALID_PATH");
}

// The whole text must be one number that fits: "12" gives 12, while "12a", " 12", an empty text
// and an overflowing number give nullopt. An id that does not parse thus ends up as an unknown
// repository.
std::optional<std::int64_t> parse_id(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Success carries no value. Uniqueness is not checked here, since this runs before mu_ is taken;
// the callers test it under the lock.
ApiResult<std::monostate> valid_name(const std::string& name) {
  if (name.empty() || name.size() > 256) {
    return std::unexpected(ApiFailure::bad_request("Repository name must be 1 to 256 characters"));
  }
  return std::monostate();
}

// Content hashes a reply still needs: entry `index` of the reply's list gets
// the digest under `key`. Filled in after the store's lock is let go, so a
// first listing of large files does not stall every other request.
struct PendingDigests {
  // The shared_ptr keeps the digest alive even if its version is erased by another request between
  // the unlock and fill().
  struct Slot {
    std::size_t index;
    std::shared_ptr<ContentDigest> digest;
  };
  const char* key;
  std::vector<Slot> slots;

  // The digest's text when known, else null for now and a slot to fill.
  json take(std::size_t index, const std::shared_ptr<ContentDigest>& digest) {
    // The digest must not be null. Deleted versions have none, so callers answer null for them
    // without coming here.
    if (auto hex = digest->value())
      return *hex;
    slots.push_back({index, digest});
    return nullptr;
  }
  // Needs the list in the order it was built, because the slots hold positions. The digests are
  // resolved as one batch first; the second loop then replaces each null with the text.
  void fill(json& list, const ChunkStore& chunks) const {
    std::vector<std::shared_ptr<ContentDigest>> digests;
    for (const Slot& slot : slots)
      digests.push_back(slot.digest);
    resolve_all(digests, chunks);
    for (const Slot& slot : slots)
      list[slot.index][key] = slot.digest->resolve(chunks);
  }
};

// The JSON parser stores whole numbers from 0 up as unsigned, so -1, 1.5 and a quoted "4" all give
// nullopt, just like a missing key.
std::optional<std::uint64_t> unsigned_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned())
    return std::nullopt;
  return it->get<std::uint64_t>();
}

// Checks only the shape of one entry. Whether the chunks exist and fit together is left to
// check_tiling(), which has the chunk store.
ApiResult<CommitRequest::File> parse_commit_file(const json& entry) {
  if (!entry.is_object())
    return std::unexpected(ApiFailure::bad_request("Invalid file entry"));
  auto path = entry.find("path");
  auto action = entry.find("action");
  if (path == entry.end() || !path->is_string() || action == entry.end() || !action->is_string()) {
    return std::unexpected(ApiFailure::bad_request("File entry needs text path and action"));
  }
  CommitRequest::File file;
  file.path = path->get<std::string>();
  if (!is_valid_repo_path(file.path))
    return std::unexpected(invalid_path(file.path));
  std::string verb = action->get<std::string>();
  if (verb == "delete") {
    // "upload" and "add" mean the same: is_delete stays false, and commit() sees from the
    // repository whether the file is new.
    file.is_delete = true;
  } else if (verb != "upload" && verb != "add") {
    return std::unexpected(ApiFailure::bad_request("Unknown action: " + verb));
  }
  // A missing or null list leaves the chunks empty. For an upload that means a file of 0 bytes,
  // which check_tiling() accepts.
  auto chunks = entry.find("chunks");
  if (chunks == entry.end() || chunks->is_null())
    return file;
  if (!chunks->is_array())
    return std::unexpected(ApiFailure::bad_request("chunks must be a list"));
  for (const json& c : *chunks) {
    // find() is called only on an object. For other values end() fills in, and the type test below
    // rejects the entry before `hash` is looked at.
    auto hash = c.is_object() ? c.find("hash") : c.end();
    if (!c.is_object() || hash == c.end() || !hash->is_string()) {
      return std::unexpected(ApiFailure::bad_request("Invalid chunk entry"));
    }
    auto offset = unsigned_member(c, "offset");
    auto size = unsigned_member(c, "size");
    if (!offset || !size || !is_chunk_hash(hash->get<std::string>())) {
      return std::unexpected(ApiFailure::bad_request("Invalid chunk entry"));
    }
    file.chunks.push_back({hash->get<std::string>(), *offset, *size});
  }
  return file;
}

}  // namespace

// The first bad field or entry refuses the whole body, so no half-parsed request comes out.
ApiResult<CommitRequest> parse_commit_request(const json& body) {
  if (!body.is_object())
    return std::unexpected(ApiFailure::bad_request("Body must be an object"));
  CommitRequest request;
  auto hash = body.find("commit_hash");
  // Absent or null leaves commit_hash empty, which tells commit() to make a new one. An empty
  // string is refused, so it cannot be mistaken for that case.
  if (hash != body.end() && !hash->is_null()) {
    if (!hash->is_string() || hash->get<std::string>().empty() ||
        hash->get<std::string>().size() > 128) {
      return std::unexpected(ApiFailure::bad_request("commit_hash must be text or null"));
    }
    request.commit_hash = hash->get<std::string>();
  }
  auto message = body.find("message");
  if (message == body.end() || !message->is_string()) {
    return std::unexpected(ApiFailure::bad_request("message must be text"));
  }
  request.message = message->get<std::string>();
  auto files = body.find("files");
  if (files == body.end() || !files->is_array()) {
    return std::unexpected(ApiFailure::bad_request("files must be a list"));
  }
  for (const json& entry : *files) {
    auto file = parse_commit_file(entry);
    if (!file)
      return std::unexpected(file.error());
    request.files.push_back(std::move(*file));
  }
  return request;
}

// Loads without taking mu_, since no other thread can reach the object before the constructor
// ends. An empty folder means memory only: load() and save_locked() then return at once.
RepositoryStore::RepositoryStore(std::filesystem::path data_folder, std::int64_t lock_ttl_seconds)
    : data_folder_(std::move(data_folder)), lock_ttl_(lock_ttl_seconds) {
  load();
}

// Defined here and not in the class, because destroying the unique_ptrs in repos_ needs the full
// Repository type, which only this code has.
RepositoryStore::~RepositoryStore() = default;

bool RepositoryStore::has_repository(std::string_view repo) const {
  std::lock_guard lock(mu_);
  return find(repo) != nullptr;
}

// The caller must hold mu_, and the pointer may be used only while it does. An id that does not
// parse and one that matches nothing both give null.
RepositoryStore::Repository* RepositoryStore::find(std::string_view repo) {
  auto id = parse_id(repo);
  if (!id)
    return nullptr;
  for (auto& r : repos_) {
    if (r->id == *id)
      return r.get();
  }
  return nullptr;
}

// Shares the search above. The cast changes nothing, as the search only reads and the result is
// const again.
const RepositoryStore::Repository* RepositoryStore::find(std::string_view repo) const {
  return const_cast<RepositoryStore*>(this)->find(repo);
}

json RepositoryStore::info_of(const Repository& r) {
  return {{"id", r.id},
          {"name", r.name},
          {"description", optional_text(r.description)},
          {"storage_path", "repos/" + std::to_string(r.id)},
          {"is_active", r.is_active},
          {"created_at", format_rfc3339(r.created_at)},
          {"updated_at", format_rfc3339(r.updated_at)}};
}

// The name is compared with every repository, inactive ones included, so switching one off does
// not free its name.
ApiResult<json> RepositoryStore::create_repository(const std::string& name,
                                                   std::optional<std::string> description,
                                                   std::int64_t now) {
  if (auto valid = valid_name(name); !valid)
    return std::unexpected(valid.error());
  std::lock_guard lock(mu_);
  for (auto& r : repos_) {
    if (r->name == name)
      return std::unexpected(ApiFailure::conflict("Repository already exists"));
  }
  auto repo = std::make_unique<Repository>();
  // New repositories go to the end and none are removed, so the last id is the highest: after 1, 2
  // and 3 comes 4.
  repo->id = repos_.empty() ? 1 : repos_.back()->id + 1;
  repo->name = name;
  repo->description = std::move(description);
  repo->created_at = repo->updated_at = now;
  // Taken before the move below, which leaves `repo` null.
  json info = info_of(*repo);
  repos_.push_back(std::move(repo));
  save_locked();
  return info;
}

// The inner block gives up mu_ before create_repository() takes it; holding it across the call
// would lock the mutex twice. If another thread adds the name in between, create_repository()
// answers a conflict, which is ignored because the repository then exists.
void RepositoryStore::ensure_repository(const std::string& name, std::int64_t now) {
  {
    std::lock_guard lock(mu_);
    for (auto& r : repos_) {
      if (r->name == name)
        return;
    }
  }
  (void)create_repository(name, std::nullopt, now);
}

json RepositoryStore::list_repositories(bool include_inactive) const {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (auto& r : repos_) {
    if (r->is_active || include_inactive)
      list.push_back(info_of(*r));
  }
  return list;
}

// Only keys that are present change anything: without "description" the old text stays, and null
// clears it. All checks come before the first assignment, so a refused request leaves the
// repository as it was.
ApiResult<json> RepositoryStore::update_repository(std::string_view repo_id, const json& body,
                                                   std::int64_t now) {
  if (!body.is_object())
    return std::unexpected(ApiFailure::bad_request("Body must be an object"));
  auto name = body.find("name");
  auto description = body.find("description");
  if (name != body.end() && !name->is_string())
    return std::unexpected(ApiFailure::bad_request("name must be text"));
  if (description != body.end() && !description->is_string() && !description->is_null())
    return std::unexpected(ApiFailure::bad_request("description must be text or null"));
  if (name != body.end()) {
    if (auto valid = valid_name(name->get<std::string>()); !valid)
      return std::unexpected(valid.error());
  }
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  if (name != body.end()) {
    for (auto& r : repos_) {
      // The repository itself is skipped, so sending its current name again is no conflict.
      if (r.get() != repo && r->name == name->get<std::string>())
        return std::unexpected(ApiFailure::conflict("Repository already exists"));
    }
    repo->name = name->get<std::string>();
  }
  if (description != body.end()) {
    repo->description = description->is_null()
                            ? std::nullopt
                            : std::optional<std::string>(description->get<std::string>());
  }
  repo->updated_at = now;
  save_locked();
  return info_of(*repo);
}

ApiResult<json> RepositoryStore::set_active(std::string_view repo_id, bool active,
                                            std::int64_t now) {
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  // Files, commits and locks are kept; list_repositories() filters on this flag. updated_at moves
  // even if the flag already had this value.
  repo->is_active = active;
  repo->updated_at = now;
  save_locked();
  return info_of(*repo);
}

// Copies the data out so that the result can be read after mu_ is let go. The copied versions
// still share their digests with the store.
RepositoryFacts RepositoryStore::facts_of(const Repository& r) {
  RepositoryFacts out;
  out.id = r.id;
  out.name = r.name;
  out.is_active = r.is_active;
  out.files.reserve(r.files.size());
  for (const auto& [path, f] : r.files)
    out.files.push_back({f.id, path, f.created_at, f.updated_at, f.versions});
  for (const CommitRecord& c : r.commits) {
    RepositoryFacts::Commit commit{c.author, c.created_at, {}};
    for (const CommitRecord::File& f : c.files)
      commit.paths.push_back(f.path);
    out.commits.push_back(std::move(commit));
  }
  for (const auto& [path, l] : r.locks)
    out.locks.push_back({l.id, path, l.user_id, l.username, l.acquired_at, l.expires_at});
  out.lock_acquisitions = r.lock_acquisitions;
  return out;
}

ApiResult<RepositoryFacts> RepositoryStore::facts(std::string_view repo_id) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  return facts_of(*repo);
}

std::vector<RepositoryFacts> RepositoryStore::all_facts() const {
  std::lock_guard lock(mu_);
  std::vector<RepositoryFacts> out;
  for (const auto& r : repos_)
    out.push_back(facts_of(*r));
  return out;
}

ApiResult<json> RepositoryStore::list_files(std::string_view repo_id, std::size_t limit,
                                            const ChunkStore& chunks) const {
  json list = json::array();
  PendingDigests pending{"content_hash", {}};
  {
    std::lock_guard lock(mu_);
    const Repository* repo = find(repo_id);
    if (repo == nullptr)
      return std::unexpected(repo_not_found());
    // The map gives path order, so a limit cuts the list at a stable place. Deleted files are
    // listed and count towards the limit.
    for (const auto& [path, file] : repo->files) {
      if (list.size() >= limit)
        break;
      const FileVersion& v = file.latest();
      // The argument is built before the push, so list.size() inside it is the index this entry
      // will get, as PendingDigests needs.
      list.push_back({{"id", file.id},
                      {"repository_id", repo->id},
                      {"path", path},
                      {"current_revision", v.revision},
                      {"file_size", v.size},
                      {"content_hash",
                       v.is_delete ? json(nullptr) : pending.take(list.size(), v.content_hash)},
                      {"is_deleted", v.is_delete},
                      {"created_at", format_rfc3339(file.created_at)},
                      {"updated_at", format_rfc3339(file.updated_at)}});
    }
  }
  pending.fill(list, chunks);
  return list;
}

ApiResult<json> RepositoryStore::sync_changes(std::string_view repo_id, std::int64_t since) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  json list = json::array();
  for (const auto& [path, file] : repo->files) {
    const FileVersion& v = file.latest();
    // `since` is a revision the client already has: with 5, a file at 5 is left out and one at 6
    // is listed. Deleted files are left out at any revision; deletions() lists those.
    if (v.revision <= since || v.is_delete)
      continue;
    list.push_back({{"path", path}, {"revision_number", v.revision}, {"file_size", v.size}});
  }
  return list;
}

namespace {

// `holder`: whose live lock the file has; `held`: the revision the caller
// was last served or committed.
const char* state_of(const FileVersion& latest, std::optional<std::int64_t> holder,
                     std::int64_t caller, std::optional<std::int32_t> held) {
  // The order sets the priority: a deleted file is "deleted" even while locked, and a lock hides
  // whether the caller's copy is old.
  if (latest.is_delete)
    return "deleted";
  if (holder)
    return *holder == caller ? "modified" : "locked";
  // With the latest version at 5, a caller who holds 5 gets "pristine"; one who holds 3, or has no
  // entry, gets "out_of_date".
  return held && *held >= latest.revision ? "pristine" : "out_of_date";
}

}  // namespace

ApiResult<json> RepositoryStore::file_status(std::string_view repo_id, const Actor& actor,
                                             const std::vector<std::string>& paths,
                                             std::int64_t now, const ChunkStore& chunks) const {
  json list = json::array();
  PendingDigests pending{"server_hash", {}};
  {
    std::lock_guard lock(mu_);
    const Repository* repo = find(repo_id);
    if (repo == nullptr)
      return std::unexpected(repo_not_found());
    for (const std::string& path : paths) {
      // One bad path fails the whole request, and the entries built so far are dropped with the
      // list.
      if (!is_valid_repo_path(path))
        return std::unexpected(invalid_path(path));
      json entry = {{"path", path}};
      auto it = repo->files.find(path);
      // Looked up before the file is known to exist, because an untracked path can be locked too
      // and its entry then names the holder.
      const LockRecord* held = repo->live_lock(path, now);
      if (it == repo->files.end()) {
        entry["state"] = "untracked";
        entry["current_revision"] = nullptr;
        entry["server_hash"] = nullptr;
      } else {
        const FileVersion& v = it->second.latest();
        auto had = repo->held.find({actor.id, path});
        entry["state"] =
            state_of(v, held ? std::optional(held->user_id) : std::nullopt, actor.id,
                     had == repo->held.end() ? std::nullopt : std::optional(had->second));
        entry["current_revision"] = v.revision;
        entry["server_hash"] =
            v.is_delete ? json(nullptr) : pending.take(list.size(), v.content_hash);
      }
      entry["locked_by"] = held ? json(held->username) : json(nullptr);
      entry["lock_expires_at"] = held ? json(format_rfc3339(held->expires_at)) : json(nullptr);
      list.push_back(std::move(entry));
    }
  }
  pending.fill(list, chunks);
  return list;
}

ApiResult<json> RepositoryStore::history(std::string_view repo_id, std::optional<std::string> path,
                                         std::int64_t limit, std::int64_t offset) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  json list = json::array();
  std::int64_t skipped = 0;
  // Goes from the newest commit back, so the offset counts from the latest one.
  for (auto it = repo->commits.rbegin(); it != repo->commits.rend(); ++it) {
    if (static_cast<std::int64_t>(list.size()) >= limit)
      break;
    const CommitRecord& c = *it;
    // Without a path every commit counts. A commit that matches is still shown with all its files,
    // not just the one asked for.
    bool touches = !path || std::any_of(c.files.begin(), c.files.end(),
                                        [&](const auto& f) { return f.path == *path; });
    if (!touches)
      continue;
    // Only matching commits use up the offset. With five matches, offset 2 and limit 2, the two
    // newest are skipped and the third and fourth newest are returned.
    if (skipped++ < offset)
      continue;
    json files = json::array();
    for (const auto& f : c.files) {
      files.push_back({{"path", f.path},
                       {"revision_number", f.revision},
                       {"file_size", f.size},
                       {"is_delete", f.is_delete}});
    }
    list.push_back({{"commit_hash", c.commit_hash},
                    {"message", c.message},
                    {"author", c.author},
                    {"created_at", format_rfc3339(c.created_at)},
                    {"files", std::move(files)}});
  }
  return list;
}

ApiResult<json> RepositoryStore::deletions(std::string_view repo_id) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  json list = json::array();
  for (const auto& [path, file] : repo->files) {
    // A path leaves this list once it is uploaded again, since its latest version is then no
    // delete, or once its record is removed.
    if (file.latest().is_delete)
      list.push_back(path);
  }
  return list;
}

ApiResult<json> RepositoryStore::snapshot(std::string_view repo_id,
                                          std::string_view commit_hash) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  // commit_named() is not const but only looks up, so the cast changes nothing.
  const CommitRecord* commit = const_cast<Repository*>(repo)->commit_named(commit_hash);
  if (commit == nullptr) {
    return std::unexpected(ApiFailure::not_found("Commit not found", "COMMIT_NOT_FOUND"));
  }
  json list = json::array();
  for (const auto& [path, file] : repo->files) {
    // Rebuilds the state from the version lists, since a commit stores only its own files. With
    // max_revision 7, a file with versions 4 and 9 is listed at 4, and one first committed at 8 is
    // left out.
    const FileVersion* v = file.at(commit->max_revision);
    if (v == nullptr || v->is_delete)
      continue;
    list.push_back({{"path", path}, {"revision_number", v->revision}, {"file_size", v->size}});
  }
  return list;
}

ApiResult<FileVersion> RepositoryStore::content_version(
    std::string_view repo_id, std::string_view path, std::optional<std::int64_t> revision) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  auto it = repo->files.find(std::string(path));
  if (it == repo->files.end()) {
    return std::unexpected(ApiFailure::not_found("File not found", "FILE_NOT_FOUND"));
  }
  // A revision between two versions gives the older one: with versions 3 and 8, asking for 6
  // answers 3. Without a revision the latest is used, even if that is a delete, which is then
  // refused below.
  const FileVersion* v = revision ? it->second.at(*revision) : &it->second.latest();
  if (v == nullptr) {
    return std::unexpected(ApiFailure::not_found("Revision not found", "REVISION_NOT_FOUND"));
  }
  if (v->is_delete) {
    return std::unexpected(ApiFailure::not_found("File is deleted", "FILE_NOT_FOUND"));
  }
  // Returned by value, so the caller can use it after mu_ is released and even if the stored
  // version is removed.
  return *v;
}

// Overwrites instead of keeping the maximum: a user at 5 who is then served 3 counts as holding 3,
// and file_status() goes by that. An unknown repository is ignored, and nothing is saved.
void RepositoryStore::note_served(std::string_view repo_id, std::int64_t user,
                                  const std::string& path, std::int32_t revision) {
  std::lock_guard lock(mu_);
  if (Repository* repo = find(repo_id))
    repo->held[{user, path}] = revision;
}

namespace {

// Callers pass file_id 0 for a locked path that has no file record.
json lock_json(const std::string& id, std::int64_t file_id, const std::string& path,
               std::int64_t user_id, const std::string& username, std::int64_t acquired,
               std::int64_t expires) {
  return {{"id", id},
          {"file_id", file_id},
          {"file_path", path},
          {"user_id", user_id},
          {"username", username},
          {"acquired_at", format_rfc3339(acquired)},
          {"expires_at", format_rfc3339(expires)}};
}

bool is_admin(const Actor& actor) {
  return actor.role == "admin";
}

}  // namespace

ApiResult<json> RepositoryStore::checkout(std::string_view repo_id, const Actor& actor,
                                          const std::vector<std::string>& paths, bool force,
                                          std::int64_t now) {
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  // All paths are checked before the first lock changes, so a bad one leaves every lock as it was.
  // After this the paths succeed or fail one by one.
  for (const std::string& path : paths) {
    if (!is_valid_repo_path(path))
      return std::unexpected(invalid_path(path));
  }
  std::int64_t acquired = 0;
  json failed = json::array();
  json locks = json::array();
  for (const std::string& path : paths) {
    const LockRecord* held = repo->live_lock(path, now);
    if (held != nullptr && held->user_id != actor.id && !force) {
      failed.push_back({{"path", path}, {"locked_by", held->username}});
      continue;
    }
    // Gives the old record, live or expired, or makes an empty one. Map elements do not move, so
    // `held`, if set, points at this same record.
    LockRecord& record = repo->locks[path];
    // A new id and acquired_at are given when there is no live lock or when `force` takes it from
    // someone else. A holder who asks again keeps both and just gets a later expiry.
    if (held == nullptr || held->user_id != actor.id) {
      record = LockRecord{common::uuid_v4(), path, actor.id, actor.username, now, 0};
      repo->lock_acquisitions.push_back(now);
    }
    record.expires_at = now + lock_ttl_;
    auto file = repo->files.find(path);
    std::int64_t file_id = file == repo->files.end() ? 0 : file->second.id;
    locks.push_back(lock_json(record.id, file_id, path, record.user_id, record.username,
                              record.acquired_at, record.expires_at));
    ++acquired;
  }
  save_locked();
  // A braced list is evaluated left to right, so failed.size() is read before `failed` is moved
  // from. The two entries must stay in this order.
  return json{{"locks_acquired", acquired},
              {"locks_failed", failed.size()},
              {"failed", std::move(failed)},
              {"locks", std::move(locks)}};
}

ApiResult<json> RepositoryStore::lock_status(std::string_view repo_id, std::int64_t now) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  json list = json::array();
  for (const auto& [path, l] : repo->locks) {
    // Expired locks are skipped but not erased, as this method is const.
    if (l.expires_at <= now)
      continue;
    auto file = repo->files.find(path);
    std::int64_t file_id = file == repo->files.end() ? 0 : file->second.id;
    list.push_back(
        lock_json(l.id, file_id, path, l.user_id, l.username, l.acquired_at, l.expires_at));
  }
  return list;
}

ApiResult<json> RepositoryStore::release(std::string_view repo_id, const Actor& actor,
                                         const std::vector<std::string>& paths, std::int64_t now) {
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  for (const std::string& path : paths) {
    if (!is_valid_repo_path(path))
      return std::unexpected(invalid_path(path));
  }
  std::int64_t released = 0;
  json not_released = json::array();
  for (const std::string& path : paths) {
    const LockRecord* held = repo->live_lock(path, now);
    if (held == nullptr) {
      // With no live lock, this clears an expired record if there is one. The path is then
      // reported neither as released nor as not_released.
      repo->locks.erase(path);
      continue;
    }
    // An admin may release anyone's lock. For other users a foreign lock is only listed as not
    // released, and the remaining paths are still handled.
    if (held->user_id != actor.id && !is_admin(actor)) {
      not_released.push_back(path);
      continue;
    }
    repo->locks.erase(path);
    ++released;
  }
  save_locked();
  return json{{"released", released}, {"not_released", std::move(not_released)}};
}

// A filter that is not set lets everything through. The list can span repositories, so each entry
// also carries its repository's id and name.
json RepositoryStore::live_locks(std::optional<std::int64_t> repo_id,
                                 std::optional<std::int64_t> user, std::int64_t now) const {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (const auto& repo : repos_) {
    if (repo_id && repo->id != *repo_id)
      continue;
    for (const auto& [path, l] : repo->locks) {
      if (l.expires_at <= now || (user && l.user_id != *user))
        continue;
      auto file = repo->files.find(path);
      json entry = lock_json(l.id, file == repo->files.end() ? 0 : file->second.id, path, l.user_id,
                             l.username, l.acquired_at, l.expires_at);
      entry["repository_id"] = repo->id;
      entry["repository_name"] = repo->name;
      list.push_back(std::move(entry));
    }
  }
  return list;
}

// Searches all repositories, since the caller gives only the lock's id. It takes no actor, so the
// caller decides who may use it. An expired lock is answered as not found.
ApiResult<json> RepositoryStore::force_release(std::string_view lock_id, std::int64_t now) {
  std::lock_guard lock(mu_);
  for (const auto& repo : repos_) {
    for (auto it = repo->locks.begin(); it != repo->locks.end(); ++it) {
      const LockRecord& l = it->second;
      if (l.id != lock_id || l.expires_at <= now)
        continue;
      auto file = repo->files.find(l.path);
      // The reply is built before the erase because `l` refers into the erased element. The method
      // returns right after, so the dead iterator is not advanced.
      json released = lock_json(l.id, file == repo->files.end() ? 0 : file->second.id, l.path,
                                l.user_id, l.username, l.acquired_at, l.expires_at);
      released["repository_id"] = repo->id;
      released["repository_name"] = repo->name;
      repo->locks.erase(it);
      save_locked();
      return released;
    }
  }
  return std::unexpected(ApiFailure::not_found("Lock not found"));
}

ApiResult<std::int64_t> RepositoryStore::heartbeat(std::string_view repo_id, const Actor& actor,
                                                   const std::vector<std::string>& paths,
                                                   std::int64_t now) {
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  for (const std::string& path : paths) {
    if (!is_valid_repo_path(path))
      return std::unexpected(invalid_path(path));
  }
  std::int64_t extended = 0;
  // An empty `paths` extends all of the actor's live locks in this repository. Paths the actor has
  // not locked are passed over without an error.
  for (auto& [path, l] : repo->locks) {
    if (l.user_id != actor.id || l.expires_at <= now)
      continue;
    if (!paths.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
      continue;
    // Counts from now and not from the old expiry: with a lifetime of 300, a lock due at 1200 and
    // renewed at 1000 ends at 1300. An expired lock is not revived; that takes a new checkout().
    l.expires_at = now + lock_ttl_;
    ++extended;
  }
  save_locked();
  return extended;
}

namespace {

// Offsets must follow one another from 0 and every chunk must be stored with
// the size the entry claims; answers the file's size.
ApiResult<std::uint64_t> check_tiling(const CommitRequest::File& file, const ChunkStore& chunks) {
  // Chunks of 4 and 6 bytes must have offsets 0 and 4, and the answer is 10. A gap, an overlap or
  // a wrong order stops at the first offset that differs. No chunks give 0.
  std::uint64_t expected_offset = 0;
  for (const ChunkRef& c : file.chunks) {
    std::optional<std::uint64_t> stored = chunks.size(c.hash);
    if (!stored) {
      return std::unexpected(ApiFailure::bad_request(
          "Missing chunk " + c.hash + " for " + file.path, "MISSING_CHUNK"));
    }
    // Compared before the offset, because expected_offset is the sum of these sizes and means
    // something only if they are true.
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

// Hands over just the list of chunk hashes. A delete gets null, which is why readers test
// is_delete before they touch content_hash.
std::shared_ptr<ContentDigest> digest_of(const CommitRequest::File& file) {
  if (file.is_delete)
    return nullptr;
  std::vector<std::string> hashes;
  hashes.reserve(file.chunks.size());
  for (const ChunkRef& c : file.chunks)
    hashes.push_back(c.hash);
  return ContentDigest::of_chunks(std::move(hashes));
}

// Compares how the content is cut, not the content: the same bytes in other chunks count as
// different. That is enough to recognise a repeated request.
bool same_chunks(const std::vector<ChunkRef>& a, const std::vector<ChunkRef>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hash != b[i].hash || a[i].offset != b[i].offset || a[i].size != b[i].size) {
      return false;
    }
  }
  return true;
}

}  // namespace

ApiResult<json> RepositoryStore::commit(std::string_view repo_id, const Actor& actor,
                                        const CommitRequest& request, const ChunkStore& chunks,
                                        std::int64_t now) {
  // The checks read only the chunk store, so they run before the lock. The
  // content hashes wait until a reply asks for them.
  std::vector<std::uint64_t> sizes;
  // Deletes push a 0 so that sizes[i] keeps belonging to request.files[i] in the loop further
  // down.
  for (const auto& file : request.files) {
    if (file.is_delete) {
      sizes.push_back(0);
      continue;
    }
    auto size = check_tiling(file, chunks);
    if (!size)
      return std::unexpected(size.error());
    sizes.push_back(*size);
  }

  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  // All paths are tested before anything is written, so one file locked by someone else refuses
  // the whole commit and leaves the state unchanged. Committing needs no lock, and the actor's own
  // locks stay in place afterwards.
  for (const auto& file : request.files) {
    const LockRecord* held = repo->live_lock(file.path, now);
    if (held != nullptr && held->user_id != actor.id) {
      return std::unexpected(
          ApiFailure::conflict("File is locked by " + held->username + ": " + file.path, "LOCKED"));
    }
  }
  std::string commit_hash = request.commit_hash.empty() ? common::uuid_v4() : request.commit_hash;
  // A known hash continues that commit, and its first message, author and time are kept. The
  // pointer stays good through the loop because no further commit is added in this call.
  CommitRecord* record = repo->commit_named(commit_hash);
  if (record == nullptr) {
    record = &repo->add_commit(
        CommitRecord{commit_hash, request.message, actor.username, now, {}, 0, {}});
  }
  std::int32_t revision = 0;  // taken only when something new is committed
  json revisions = json::array();
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    const auto& file = request.files[i];
    // An entry this commit already has with the same content is answered with its old revision and
    // adds no version, so repeating a request is harmless to the history. Other content for the
    // same path goes on and gets a new version.
    auto earlier = record->by_path.find(file.path);
    if (earlier != record->by_path.end()) {
      const auto& f = record->files[earlier->second];
      if (f.is_delete == file.is_delete && same_chunks(f.chunks, file.chunks)) {
        revisions.push_back({{"path", file.path}, {"revision_number", f.revision}});
        continue;
      }
    }
    // Uses find() and not operator[], so that deleting an unknown path does not leave a record
    // without versions.
    auto existing = repo->files.find(file.path);
    if (file.is_delete && (existing == repo->files.end() || existing->second.latest().is_delete)) {
      continue;  // nothing to delete: no revision, nothing to sync
    }
    // All new versions of one call share a revision: with the head at 7, three changed files get 8
    // and the next call gets 9. A call that changes nothing leaves the head at 7.
    if (revision == 0)
      revision = ++repo->head_revision;
    FileRecord& rec = repo->files[file.path];
    // Empty only when operator[] has just made the record, so this is the path's first commit.
    // Later versions keep id and created_at, also after a delete. Ids are drawn from one counter
    // for all repositories.
    if (rec.versions.empty()) {
      rec.id = next_file_id_++;
      rec.path = file.path;
      rec.created_at = now;
    }
    rec.updated_at = now;
    rec.versions.push_back(FileVersion{revision, file.is_delete, sizes[i], digest_of(file),
                                       file.chunks, commit_hash, now});
    record->add({file.path, revision, sizes[i], file.is_delete, file.chunks});
    record->max_revision = std::max(record->max_revision, revision);
    // The committer already has this content, so it counts as up to date without being served.
    repo->held[{actor.id, file.path}] = revision;
    revisions.push_back({{"path", file.path}, {"revision_number", revision}});
  }
  repo->updated_at = now;
  save_locked();
  // The size is read before the move, as the entries are evaluated in order. It includes repeated
  // entries answered with an old revision, but not deletes that were skipped.
  return json{{"commit_hash", commit_hash},
              {"files_committed", revisions.size()},
              {"revisions", std::move(revisions)}};
}

// ---- obliteration and garbage collection --------------------------------

namespace {

void add_hashes(const FileVersion& version, std::unordered_set<std::string>& out) {
  for (const ChunkRef& c : version.chunks)
    out.insert(c.hash);
}

}  // namespace

// Goes through all repositories, because the same chunk hash may be used by more than one. Only
// file versions count as references; the chunk lists in commit records do not.
std::unordered_set<std::string> RepositoryStore::referenced_chunks_locked() const {
  std::unordered_set<std::string> referenced;
  for (const auto& repo : repos_) {
    for (const auto& [path, file] : repo->files) {
      for (const FileVersion& v : file.versions)
        add_hashes(v, referenced);
    }
  }
  return referenced;
}

std::unordered_set<std::string> RepositoryStore::referenced_chunks() const {
  std::lock_guard lock(mu_);
  return referenced_chunks_locked();
}

// To be called after the removal, or the removed versions would still count as references. The
// sort gives a fixed order, which an unordered_set does not.
std::vector<std::string> RepositoryStore::released_locked(
    const std::unordered_set<std::string>& candidates) const {
  std::unordered_set<std::string> referenced = referenced_chunks_locked();
  std::vector<std::string> released;
  for (const std::string& hash : candidates) {
    if (!referenced.contains(hash))
      released.push_back(hash);
  }
  std::ranges::sort(released);
  return released;
}

// Takes paths out with all their versions, where a delete would add one. The commits stay but lose
// these files. The answer lists chunk hashes that no version uses any more; the chunks themselves
// are not touched here.
ApiResult<Removal> RepositoryStore::obliterate(std::string_view repo_id,
                                               const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  Removal removal;
  std::unordered_set<std::string> candidates;
  std::unordered_set<std::string> gone;
  for (const std::string& path : paths) {
    auto it = repo->files.find(path);
    // Unknown paths and repeats are passed over, though files_scanned counts them: for a, a and x
    // with only a known, files is 1 and files_scanned is 3.
    if (it == repo->files.end())
      continue;
    ++removal.files;
    removal.revisions += it->second.versions.size();
    for (const FileVersion& v : it->second.versions)
      add_hashes(v, candidates);
    repo->files.erase(it);
    repo->locks.erase(path);
    gone.insert(path);
  }
  removal.files_scanned = paths.size();
  if (!gone.empty()) {
    for (CommitRecord& commit : repo->commits) {
      std::erase_if(commit.files,
                    [&](const CommitRecord::File& f) { return gone.contains(f.path); });
      // Erasing shifts the later entries, so the positions are built anew: when b leaves a, b, c,
      // the index of c goes from 2 to 1. An old position would make commit() compare a retry with
      // the wrong entry.
      commit.by_path.clear();
      for (std::size_t i = 0; i < commit.files.size(); ++i)
        commit.by_path[commit.files[i].path] = i;
    }
    save_locked();
  }
  removal.released = released_locked(candidates);
  return removal;
}

// A version goes only if it is outside the newest min_revisions_to_keep of its file and also older
// than the cutoff. Both modes share this selection; without plan.apply the same figures are worked
// out and nothing is changed.
ApiResult<Removal> RepositoryStore::collect_garbage(std::string_view repo_id, const GcPlan& plan) {
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repo_not_found());
  // Negative settings count as 0. With `now` at 864000, which is day 10, 3 days give a cutoff of
  // 604800. 11 days are more than 10, so the cutoff becomes the lowest value and no version is old
  // enough; this also keeps the multiplication from overflowing.
  const std::int64_t days = std::max<std::int64_t>(plan.retention_days, 0);
  const std::size_t keep =
      static_cast<std::size_t>(std::max<std::int64_t>(plan.min_revisions_to_keep, 0));
  // Whole days in seconds, saturated: a retention of centuries keeps all.
  const std::int64_t cutoff = days > (plan.now / 86400) ? std::numeric_limits<std::int64_t>::min()
                                                        : plan.now - days * 86400;
  Removal removal;
  std::unordered_set<std::string> candidates;
  // (path, revision) of every version removed.
  std::set<std::pair<std::string, std::int32_t>> removed;
  for (auto& [path, file] : repo->files) {
    ++removal.files_scanned;
    const std::size_t n = file.versions.size();
    // Versions are oldest first, so the removable ones are at the front: with 5 versions and keep
    // 2, indexes 0 to 2. The test prevents the unsigned subtraction from wrapping when n is below
    // keep. With keep 0 the latest version can go too.
    const std::size_t removable = n > keep ? n - keep : 0;
    for (std::size_t i = 0; i < removable; ++i) {
      const FileVersion& v = file.versions[i];
      // A version made exactly at the cutoff is kept.
      if (v.created_at >= cutoff)
        continue;
      ++removal.revisions;
      add_hashes(v, candidates);
      // Noted by path and revision, not by position, so that it still fits while versions are
      // being erased and can be matched against commit records.
      removed.insert({path, v.revision});
    }
  }
  if (!plan.apply) {
    // What a run would leave: every version not selected.
    std::unordered_set<std::string> kept;
    for (const auto& r : repos_) {
      for (const auto& [path, file] : r->files) {
        for (const FileVersion& v : file.versions) {
          // `removed` speaks only of this repository. Without the first test, a version with the
          // same path and revision in another repository would be taken as removed and its chunks
          // as released.
          if (r.get() != repo || !removed.contains({path, v.revision}))
            add_hashes(v, kept);
        }
        if (r.get() == repo && !file.versions.empty() &&
            std::ranges::all_of(file.versions, [&](const FileVersion& v) {
              return removed.contains({path, v.revision});
            }))
          ++removal.files;
      }
    }
    for (const std::string& hash : candidates) {
      if (!kept.contains(hash))
        removal.released.push_back(hash);
    }
    std::ranges::sort(removal.released);
    return removal;
  }
  for (auto it = repo->files.begin(); it != repo->files.end();) {
    std::erase_if(it->second.versions, [&](const FileVersion& v) {
      return removed.contains({it->first, v.revision});
    });
    // A record without versions must not stay, since latest() would read an empty vector. Its lock
    // is erased first, while it->first still exists to name it.
    if (it->second.versions.empty()) {
      ++removal.files;
      repo->locks.erase(it->first);
      it = repo->files.erase(it);
    } else {
      ++it;
    }
  }
  for (CommitRecord& commit : repo->commits) {
    // Only the removed revisions of a path leave the commit, so entries whose versions are kept
    // stay in the history.
    std::erase_if(commit.files, [&](const CommitRecord::File& f) {
      return removed.contains({f.path, f.revision});
    });
    commit.by_path.clear();
    for (std::size_t i = 0; i < commit.files.size(); ++i)
      commit.by_path[commit.files[i].path] = i;
  }
  if (!removed.empty())
    save_locked();
  removal.released = released_locked(candidates);
  return removal;
}

// ---- persistence -------------------------------------------------------

namespace {

// Each chunk becomes an array of hash, offset and size without keys. chunks_from() reads by
// position, so both must keep the same order.
json chunks_json(const std::vector<ChunkRef>& refs) {
  json list = json::array();
  for (const auto& c : refs)
    list.push_back({c.hash, c.offset, c.size});
  return list;
}

std::vector<ChunkRef> chunks_from(const json& list) {
  std::vector<ChunkRef> refs;
  for (const auto& c : list) {
    refs.push_back(
        {c.at(0).get<std::string>(), c.at(1).get<std::uint64_t>(), c.at(2).get<std::uint64_t>()});
  }
  return refs;
}

}  // namespace

// Needs mu_ held. Writes the whole state each time, so its cost grows with everything stored and
// not with the size of the change.
void RepositoryStore::save_locked() const {
  if (data_folder_.empty())
    return;
  json repos = json::array();
  for (const auto& r : repos_) {
    json files = json::array();
    for (const auto& [path, f] : r->files) {
      json versions = json::array();
      for (const auto& v : f.versions) {
        json version = {{"revision", v.revision},
                        {"is_delete", v.is_delete},
                        {"size", v.size},
                        {"chunks", chunks_json(v.chunks)},
                        {"commit_hash", v.commit_hash},
                        {"created_at", v.created_at}};
        // A hash not yet asked for is worked out again after a restart.
        if (auto hex = v.content_hash ? v.content_hash->value() : std::nullopt)
          version["content_hash"] = *hex;
        versions.push_back(std::move(version));
      }
      files.push_back({{"id", f.id},
                       {"path", path},
                       {"created_at", f.created_at},
                       {"updated_at", f.updated_at},
                       {"versions", std::move(versions)}});
    }
    json commits = json::array();
    for (const auto& c : r->commits) {
      json cf = json::array();
      for (const auto& f : c.files) {
        // load() reads these by position: path, revision, size, is_delete, chunks.
        cf.push_back({f.path, f.revision, f.size, f.is_delete, chunks_json(f.chunks)});
      }
      commits.push_back({{"commit_hash", c.commit_hash},
                         {"message", c.message},
                         {"author", c.author},
                         {"created_at", c.created_at},
                         {"max_revision", c.max_revision},
                         {"files", std::move(cf)}});
    }
    json locks = json::array();
    for (const auto& [path, l] : r->locks) {
      // Also read back by position. Expired locks are written too, and stay expired after a
      // restart because the times are absolute.
      locks.push_back({l.id, path, l.user_id, l.username, l.acquired_at, l.expires_at});
    }
    repos.push_back({{"id", r->id},
                     {"name", r->name},
                     {"description", optional_text(r->description)},
                     {"is_active", r->is_active},
                     {"created_at", r->created_at},
                     {"updated_at", r->updated_at},
                     {"head_revision", r->head_revision},
                     {"files", std::move(files)},
                     {"commits", std::move(commits)},
                     {"locks", std::move(locks)}});
  }
  json state = {{"next_file_id", next_file_id_}, {"repositories", std::move(repos)}};
  // With an error code the call does not throw, and a folder that already exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(data_folder_, ec);
  (void)common::replace_file_atomic(data_folder_ / "state.json", state.dump(),
                                    common::default_temp_name(data_folder_ / "state.json"));
}

// No folder, no file, or text that is not a JSON object all leave the store as it was constructed,
// without repositories.
void RepositoryStore::load() {
  if (data_folder_.empty())
    return;
  auto text = common::read_file(data_folder_ / "state.json");
  if (!text)
    return;
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, and is_object() is false for that.
  json state = json::parse(*text, nullptr, false);
  if (!state.is_object())
    return;
  try {
    next_file_id_ = state.at("next_file_id").get<std::int64_t>();
    for (const auto& r : state.at("repositories")) {
      auto repo = std::make_unique<Repository>();
      repo->id = r.at("id").get<std::int64_t>();
      repo->name = r.at("name").get<std::string>();
      if (r.at("description").is_string())
        repo->description = r["description"].get<std::string>();
      // value() supplies true when the key is absent. The at() calls throw in that case, which
      // gives up the whole load.
      repo->is_active = r.value("is_active", true);
      repo->created_at = r.at("created_at").get<std::int64_t>();
      repo->updated_at = r.at("updated_at").get<std::int64_t>();
      repo->head_revision = r.at("head_revision").get<std::int32_t>();
      for (const auto& f : r.at("files")) {
        FileRecord rec;
        rec.id = f.at("id").get<std::int64_t>();
        rec.path = f.at("path").get<std::string>();
        rec.created_at = f.at("created_at").get<std::int64_t>();
        rec.updated_at = f.at("updated_at").get<std::int64_t>();
        for (const auto& v : f.at("versions")) {
          FileVersion version{
              v.at("revision").get<std::int32_t>(),  v.at("is_delete").get<bool>(),
              v.at("size").get<std::uint64_t>(),     nullptr,
              chunks_from(v.at("chunks")),           v.at("commit_hash").get<std::string>(),
              v.at("created_at").get<std::int64_t>()};
          // A saved hash is used as it is; without one the digest is set up from the chunks again.
          // A deleted version keeps the null it was built with.
          auto hex = v.find("content_hash");
          if (!version.is_delete && hex != v.end() && hex->is_string() &&
              !hex->get<std::string>().empty()) {
            version.content_hash = ContentDigest::known(hex->get<std::string>());
          } else if (!version.is_delete) {
            std::vector<std::string> hashes;
            for (const ChunkRef& c : version.chunks)
              hashes.push_back(c.hash);
            version.content_hash = ContentDigest::of_chunks(std::move(hashes));
          }
          rec.versions.push_back(std::move(version));
        }
        // A file without versions is left out, which keeps the rule that latest() relies on.
        if (!rec.versions.empty())
          repo->files.emplace(rec.path, std::move(rec));
      }
      for (const auto& c : r.at("commits")) {
        CommitRecord rec{c.at("commit_hash").get<std::string>(),
                         c.at("message").get<std::string>(),
                         c.at("author").get<std::string>(),
                         c.at("created_at").get<std::int64_t>(),
                         {},
                         c.at("max_revision").get<std::int32_t>(),
                         {}};
        // add() and add_commit() also rebuild by_path and commit_index, which are not in the state
        // file.
        for (const auto& f : c.at("files")) {
          rec.add({f.at(0).get<std::string>(), f.at(1).get<std::int32_t>(),
                   f.at(2).get<std::uint64_t>(), f.at(3).get<bool>(), chunks_from(f.at(4))});
        }
        repo->add_commit(std::move(rec));
      }
      for (const auto& l : r.at("locks")) {
        LockRecord rec{l.at(0).get<std::string>(),  l.at(1).get<std::string>(),
                       l.at(2).get<std::int64_t>(), l.at(3).get<std::string>(),
                       l.at(4).get<std::int64_t>(), l.at(5).get<std::int64_t>()};
        repo->locks.emplace(rec.path, std::move(rec));
      }
      repos_.push_back(std::move(repo));
    }
  } catch (const json::exception&) {
    // A state file we cannot read whole is not half-used: start empty.
    repos_.clear();
    // It was read before the repositories, so it may already hold the file's value and has to be
    // reset along with them.
    next_file_id_ = 1;
  }
}

}  // namespace quarvane::test_server
