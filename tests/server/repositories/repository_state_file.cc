#include "repositories/repository_records.h"

#include <system_error>

#include "common/atomic_file.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

json chunk_refs_json(const std::vector<ChunkRef>& refs) {
  json list = json::array();
  for (const auto& c : refs)
    list.push_back({c.hash, c.offset, c.size});
  return list;
}

std::vector<ChunkRef> chunk_refs_from(const json& list) {
  std::vector<ChunkRef> refs;
  for (const auto& c : list) {
    refs.push_back(
        {c.at(0).get<std::string>(), c.at(1).get<std::uint64_t>(), c.at(2).get<std::uint64_t>()});
  }
  return refs;
}

}  // namespace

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
                        {"chunks", chunk_refs_json(v.chunks)},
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
        cf.push_back({f.path, f.revision, f.size, f.is_delete, chunk_refs_json(f.chunks)});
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
      locks.push_back({l.id, path, l.user_id, l.username, l.acquired_at, l.expires_at});
    }
    repos.push_back({{"id", r->id},
                     {"name", r->name},
                     {"description", nullable_text(r->description)},
                     {"is_active", r->is_active},
                     {"created_at", r->created_at},
                     {"updated_at", r->updated_at},
                     {"head_revision", r->head_revision},
                     {"files", std::move(files)},
                     {"commits", std::move(commits)},
                     {"locks", std::move(locks)}});
  }
  json state = {{"next_file_id", next_file_id_}, {"repositories", std::move(repos)}};
  std::error_code ec;
  std::filesystem::create_directories(data_folder_, ec);
  (void)common::replace_file_atomic(data_folder_ / "state.json", state.dump(),
                                    common::default_temp_name(data_folder_ / "state.json"));
}

void RepositoryStore::load() {
  if (data_folder_.empty())
    return;
  auto text = common::read_file(data_folder_ / "state.json");
  if (!text)
    return;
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
              chunk_refs_from(v.at("chunks")),       v.at("commit_hash").get<std::string>(),
              v.at("created_at").get<std::int64_t>()};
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
        for (const auto& f : c.at("files")) {
          rec.add({f.at(0).get<std::string>(), f.at(1).get<std::int32_t>(),
                   f.at(2).get<std::uint64_t>(), f.at(3).get<bool>(), chunk_refs_from(f.at(4))});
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
    next_file_id_ = 1;
  }
}

}  // namespace quarvane::test_server
