/*
 * Keeps the catalogue of repositories: finding one by its id text, creating, changing,
 * deactivating and copying out its facts. Public methods take mu_ and then use find, info_of,
 * facts_of and save_locked, which expect it held and do not lock. The mutex is not recursive, so a
 * public method must not call another while holding it. Changes are made in memory and saved
 * before the reply is returned. Deactivated repositories stay in repos_, so they still occupy
 * their names and ids.
 */
#include "repositories/repository_store.h"

#include <charconv>
#include <system_error>
#include <variant>

#include "core/server_clock.h"
#include "repositories/repository_records.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// The whole text must be a number: "7" gives 7, while "7x" stops early and "+7", " 7", empty text
// and a value beyond 64 bits fail.
std::optional<std::int64_t> parse_repository_id(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// Reads no store state, so callers run it before taking mu_.
ApiResult<std::monostate> valid_repository_name(const std::string& name) {
  if (name.empty() || name.size() > 256) {
    return std::unexpected(ApiFailure::bad_request("Repository name must be 1 to 256 characters"));
  }
  return std::monostate();
}
}  // namespace

// load reads data_folder_, so it runs in the body, once the members are set.
RepositoryStore::RepositoryStore(std::filesystem::path data_folder, std::int64_t lock_ttl_seconds)
    : data_folder_(std::move(data_folder)), lock_ttl_(lock_ttl_seconds) {
  load();
}

// Defined here because the header only declares Repository, and destroying the unique_ptr elements
// needs the complete type.
RepositoryStore::~RepositoryStore() = default;

bool RepositoryStore::has_repository(std::string_view repo) const {
  std::lock_guard lock(mu_);
  return find(repo) != nullptr;
}

bool RepositoryStore::has_active_repository(std::string_view repo) const {
  std::lock_guard lock(mu_);
  return find_active(repo) != nullptr;
}

// The caller must hold mu_ for as long as it uses the result. Growing repos_ does not move a
// repository, since the vector holds pointers. Malformed and unknown ids both give null, which
// callers turn into the same 404.
RepositoryStore::Repository* RepositoryStore::find(std::string_view repo) {
  auto id = parse_repository_id(repo);
  if (!id)
    return nullptr;
  for (auto& r : repos_) {
    if (r->id == *id)
      return r.get();
  }
  return nullptr;
}

// The cast is sound because the other overload changes nothing; it merely returns a non-const
// pointer.
const RepositoryStore::Repository* RepositoryStore::find(std::string_view repo) const {
  return const_cast<RepositoryStore*>(this)->find(repo);
}

RepositoryStore::Repository* RepositoryStore::find_active(std::string_view repo) {
  Repository* found = find(repo);
  return found != nullptr && found->is_active ? found : nullptr;
}

const RepositoryStore::Repository* RepositoryStore::find_active(std::string_view repo) const {
  return const_cast<RepositoryStore*>(this)->find_active(repo);
}

// Builds a separate JSON value, so the reply can be used after mu_ is released. The storage path
// is derived from the id: 3 gives "repos/3".
json RepositoryStore::info_of(const Repository& r) {
  return {{"id", r.id},
          {"name", r.name},
          {"description", nullable_text(r.description)},
          {"storage_path", "repos/" + std::to_string(r.id)},
          {"is_active", r.is_active},
          {"created_at", format_rfc3339(r.created_at)},
          {"updated_at", format_rfc3339(r.updated_at)}};
}

ApiResult<json> RepositoryStore::create_repository(const std::string& name,
                                                   std::optional<std::string> description,
                                                   std::int64_t now) {
  if (auto valid = valid_repository_name(name); !valid)
    return std::unexpected(valid.error());
  std::lock_guard lock(mu_);
  // Inactive repositories are compared too, so a deleted one keeps its name reserved and can be
  // restored without a clash.
  for (auto& r : repos_) {
    if (r->name == name)
      return std::unexpected(ApiFailure::conflict("Repository already exists"));
  }
  auto repo = std::make_unique<Repository>();
  // New repositories go at the end, so the last one has the highest id: after 1, 2 and 3 comes 4.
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

void RepositoryStore::ensure_repository(const std::string& name, std::int64_t now) {
  {
    // This scope must end before create_repository, which locks mu_ again and would deadlock. If
    // another thread adds the name in between, create_repository finds it and the conflict is
    // dropped.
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

ApiResult<json> RepositoryStore::update_repository(std::string_view repo_id, const json& body,
                                                   std::int64_t now) {
  if (!body.is_object())
    return std::unexpected(ApiFailure::bad_request("Body must be an object"));
  // end() means the key is absent and the value stays, which differs from a null. These checks
  // come before the lookup, so a bad body is answered 400 even for an unknown id.
  auto name = body.find("name");
  auto description = body.find("description");
  if (name != body.end() && !name->is_string())
    return std::unexpected(ApiFailure::bad_request("name must be text"));
  if (description != body.end() && !description->is_string() && !description->is_null())
    return std::unexpected(ApiFailure::bad_request("description must be text or null"));
  if (name != body.end()) {
    if (auto valid = valid_repository_name(name->get<std::string>()); !valid)
      return std::unexpected(valid.error());
  }
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  // The repository itself is skipped, so sending its current name is no conflict. The conflict
  // check returns before any field is changed, so a refused request leaves nothing half done.
  if (name != body.end()) {
    for (auto& r : repos_) {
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
  // Stamped and saved even when the body has neither key.
  repo->updated_at = now;
  save_locked();
  return info_of(*repo);
}

ApiResult<json> RepositoryStore::set_active(std::string_view repo_id, bool active,
                                            std::int64_t now) {
  std::lock_guard lock(mu_);
  // Uses find, not find_active, because restoring has to reach an inactive repository.
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  repo->is_active = active;
  repo->updated_at = now;
  save_locked();
  return info_of(*repo);
}

// Copies everything so callers can read without mu_. The copied versions still share their
// ContentDigest objects with the store through shared_ptr.
RepositoryFacts RepositoryStore::facts_of(const Repository& r) {
  RepositoryFacts out;
  out.id = r.id;
  out.name = r.name;
  out.is_active = r.is_active;
  out.files.reserve(r.files.size());
  for (const auto& [path, f] : r.files)
    out.files.push_back({f.id, path, f.created_at, f.updated_at, f.versions});
  // Only the paths of a commit's files are kept, not their revisions or chunks.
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
    return std::unexpected(repository_not_found());
  return facts_of(*repo);
}

// One lock covers the loop, so all repositories, inactive ones included, are seen at the same
// moment.
std::vector<RepositoryFacts> RepositoryStore::all_facts() const {
  std::lock_guard lock(mu_);
  std::vector<RepositoryFacts> out;
  for (const auto& r : repos_)
    out.push_back(facts_of(*r));
  return out;
}

}  // namespace quarvane::test_server
