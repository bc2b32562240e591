// Editor binaries under /api/binaries/{repository}/: the last commit that
// touched code, the per-file upload steps, the publish of a set, the latest
// set of a platform (with `fresh`: no code commit landed after its own) and
// a file by its hash. POST /__test/binaries/plant plants a set verbatim:
// {"repo_id", "set": any JSON served as `data` of latest (its `fresh`
// computed only when it has none), "contents": {hash: text}}.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "builds/upload_routes.h"
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// Takes the path by value because it is lowered in place, so "Main.CPP" matches ".cpp". The cast
// to unsigned char matters: tolower is undefined for negative values, which bytes of non-ASCII
// names can be.
bool is_code_path(std::string path) {
  std::ranges::transform(path, path.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view suffix :
       {".cpp", ".h", ".hpp", ".c", ".cs", ".build.cs", ".target.cs", ".uproject", ".uplugin"}) {
    if (path.ends_with(suffix))
      return true;
  }
  return false;
}

// The newest commit with a code file among its files, or null.
json head_code_commit(TestServer::Rep& rep, const std::string& repo) {
  // A history that cannot be read gives null, just like one without code files, and the latest
  // route then counts a set as fresh.
  auto history = rep.repos.history(repo, std::nullopt, 1 << 30, 0);
  if (!history)
    return nullptr;
  for (const json& commit : *history) {
    for (const json& f : commit["files"]) {
      if (is_code_path(f["path"].get<std::string>()))
        return commit["commit_hash"];
    }
  }
  return nullptr;
}

// Holds the published and planted sets per repository in memory. Sets are kept as plain JSON, so a
// planted one can have a shape that publishing would refuse.
class BinariesStore {
 public:
  void add(std::string repo, json set) {
    std::lock_guard lock(mu_);
    // The counter moves on even when the set brings its own id. Starting at 1, a publish reads 1
    // and stores it, and a set planted next without an id gets 2.
    if (!set.contains("id"))
      set["id"] = next_id_;
    ++next_id_;
    sets_[repo].push_back(std::move(set));
  }
  std::int64_t next_id() {
    std::lock_guard lock(mu_);
    return next_id_;
  }
  json latest(const std::string& repo, const std::string& platform) {
    std::lock_guard lock(mu_);
    auto it = sets_.find(repo);
    if (it == sets_.end())
      return nullptr;
    for (auto s = it->second.rbegin(); s != it->second.rend(); ++s) {
      // A set that is not an object or names no platform matches whichever platform is asked for,
      // so a planted oddity is served too. Otherwise the search goes back from the newest set to
      // the first of that platform.
      if (!s->is_object() || !s->contains("platform") || (*s)["platform"] == platform)
        return *s;
    }
    return nullptr;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<json>> sets_;  // oldest first
  std::int64_t next_id_ = 1;
};

}  // namespace

void install_binaries_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  // The handlers outlive this function, so they share ownership of both stores. The upload store
  // is the same one the upload steps fill, which is how publish and file find the uploaded
  // content.
  auto store = std::make_shared<BinariesStore>();
  auto uploads = std::make_shared<UploadStore>();
  install_file_upload_routes(api, "binaries", uploads);

  s.Get("/api/binaries/([^/]+)/head-code-commit",
        api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          reply_data(reply, {{"commit_hash", head_code_commit(rep, *repo)}});
        }));
  s.Post("/api/binaries/([^/]+)/publish",
         api.authed([&rep, store, uploads](const Request& req, Reply& reply, const Actor&) {
           auto repo = known_repository(rep.repos, req.matches[1].str());
           if (!repo)
             return reply_failure(reply, repo.error());
           auto body = json_body(req);
           // The object test comes first because value() throws on other types. A missing key
           // falls back to null, which then fails its type test.
           if (!body || !body->is_object() || !body->value("commit_hash", json()).is_string() ||
               !body->value("platform", json()).is_string() ||
               !body->value("files", json()).is_array())
             return reply_failure(
                 reply, ApiFailure::bad_request("commit_hash, platform and files are required"));
           std::int64_t total = 0;
           // Each file must name a hash already in the upload store and state the size of that
           // content. A missing size reads as null and never equals a number. The first mismatch
           // refuses the whole set before anything is stored, and the total adds up the sizes of
           // the stored blobs.
           for (const json& f : (*body)["files"]) {
             auto blob = f.is_object() && f.value("hash", json()).is_string()
                             ? uploads->blob(f["hash"].get<std::string>())
                             : nullptr;
             if (!blob || f.value("size", json()) != blob->size()) {
               return reply_failure(reply,
                                    ApiFailure::bad_request("File not uploaded: " + f.dump()));
             }
             total += static_cast<std::int64_t>(blob->size());
           }
           // The id is read before the set is added, since adding moves the counter on.
           std::int64_t id = store->next_id();
           store->add(*repo, {{"id", id},
                              {"commit_hash", (*body)["commit_hash"]},
                              {"platform", (*body)["platform"]},
                              {"engine_version", body->value("engine_version", std::string())},
                              {"files", (*body)["files"]},
                              {"total_size", total},
                              {"file_count", (*body)["files"].size()},
                              {"created_at", format_rfc3339(rep.clock.now())}});
           reply_data(reply, {{"id", id}});
         }));
  s.Get("/api/binaries/([^/]+)/latest",
        api.authed([&rep, store](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          json set = store->latest(*repo, req.get_param_value("platform"));
          // Worked out on the copy for each request, so the answer can turn false when a code
          // commit lands later. A set that already has the field keeps it, and null for no set
          // passes through unchanged.
          if (set.is_object() && !set.contains("fresh")) {
            json head = head_code_commit(rep, *repo);
            // A set without a commit hash compares as null, so it is not fresh once the repository
            // has a code commit.
            set["fresh"] = head.is_null() || head == set.value("commit_hash", json());
          }
          reply_data(reply, set);
        }));
  s.Get("/api/binaries/([^/]+)/file",
        api.authed([&rep, uploads](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          // Content is looked up by hash alone; the repository in the path only has to be a known
          // one.
          auto blob = uploads->blob(req.get_param_value("hash"));
          if (!blob)
            return reply_failure(reply, ApiFailure::not_found("File not found"));
          reply_blob(reply, blob);
        }));
  s.Post("/__test/binaries/plant",
         [&rep, store, uploads](const Request& req, httplib::Response& res) {
           rep.serve(
               req, req.body, res,
               [&rep, store, uploads](const Request& r, Reply& reply) {
                 auto body = json_body(r);
                 if (!body || !body->is_object() || !body->contains("set"))
                   return reply_failure(reply, ApiFailure::bad_request("Body must hold a set"));
                 auto repo = body->value("repo_id", json());
                 // The number is written out as text, 7 as "7", because repositories are looked up
                 // and sets are keyed by string.
                 if (!repo.is_number_integer() || !rep.repos.has_repository(repo.dump()))
                   return reply_failure(reply, ApiFailure::not_found("Repository not found"));
                 // items() keeps a reference to the object it is called on, so the contents stay
                 // in a named variable while the loop runs.
                 const json planted = body->value("contents", json::object());
                 // The text is stored under the given hash without computing one here, so a test
                 // can plant content that does not match its hash. Values that are not text are
                 // skipped.
                 for (const auto& [hash, text] : planted.items()) {
                   if (text.is_string())
                     uploads->plant(hash, text.get<std::string>());
                 }
                 store->add(repo.dump(), (*body)["set"]);
                 reply_json(reply, {{"planted", true}});
               },
               true);
         });
}

}  // namespace quarvane::test_server
