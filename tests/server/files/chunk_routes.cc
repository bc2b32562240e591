// Chunks and commits under /api/files/{repository}/: which chunks the
// server lacks, the upload of one chunk, and the commit that names them.
#include <charconv>
#include <optional>
#include <span>
#include <string>

#include "core/api_routes.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// The error text below spells this number out, so the two must change together.
constexpr std::size_t kMaxHashesPerQuery = 1000;

}  // namespace

void install_chunk_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Post(repo_route("/chunks/exists"), api.authed([&rep](const Request& req, Reply& reply,
                                                         const Actor&) {
    auto body = json_body(req);
    if (!body)
      return reply_failure(reply, body.error());
    // Checked before the lookup below, because indexing a JSON array by name throws.
    if (!body->is_object() || !body->contains("hashes")) {
      return reply_failure(reply, ApiFailure::bad_request("hashes is required"));
    }
    auto hashes = string_list((*body)["hashes"], "hashes");
    if (!hashes)
      return reply_failure(reply, hashes.error());
    // Exactly 1000 hashes pass and 1001 are refused. The limit bounds the work of one request,
    // since each hash is a separate lookup under the chunk store's lock.
    if (hashes->size() > kMaxHashesPerQuery) {
      return reply_failure(
          reply,
          ApiFailure::bad_request("Too many hashes: at most 1000 per request", "TOO_MANY_HASHES"));
    }
    // The repository only decides whether the request is allowed. Chunks are looked up by hash
    // alone, so one uploaded through another repository counts as existing here too.
    if (!rep.repos.has_active_repository(req.matches[1].str())) {
      return reply_failure(reply, ApiFailure::not_found("Repository not found", "REPO_NOT_FOUND"));
    }
    // Both lists keep the order of the request, and a hash asked for twice is listed twice.
    json existing = json::array();
    json missing = json::array();
    for (const std::string& h : *hashes) {
      (rep.chunks.contains(h) ? existing : missing).push_back(h);
    }
    reply_data(reply, {{"existing", std::move(existing)}, {"missing", std::move(missing)}});
  }));

  s.Put(repo_route("/chunks/([^/]+)"), api.authed_upload([&rep](const Request& req,
                                                                std::span<const std::uint8_t> body,
                                                                Reply& reply, const Actor&) {
    if (!rep.repos.has_active_repository(req.matches[1].str())) {
      return reply_failure(reply, ApiFailure::not_found("Repository not found", "REPO_NOT_FOUND"));
    }
    bool compressed = req.get_header_value("X-Compressed") == "true";
    // Stays empty without the header; the store then skips the size comparison and limits
    // decompression by its own maximum chunk size.
    std::optional<std::uint64_t> declared;
    if (req.has_header("X-Chunk-Size")) {
      std::string text = req.get_header_value("X-Chunk-Size");
      std::uint64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The whole text must be one unsigned number: "12a" stops early, "-1" and " 12" do not
      // parse, and a value beyond 64 bits sets the error code.
      if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return reply_failure(reply, ApiFailure::bad_request("Invalid X-Chunk-Size"));
      }
      declared = value;
    }
    // The store checks the bytes against the hash in the path. It yields true for a newly kept
    // chunk and false for one it already had, hence the negation in the reply; sending a chunk
    // again is therefore harmless.
    auto stored = rep.chunks.accept(req.matches[2].str(), body, compressed, declared);
    if (!stored)
      return reply_failure(reply, stored.error());
    reply_data(reply, {{"stored", true}, {"already_present", !*stored}});
  }));

  s.Post(repo_route("/commit"),
         api.authed([&rep](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           // The request is fully parsed before the repository store is called, so a malformed one
           // never reaches it.
           auto request = parse_commit_request(*body);
           if (!request)
             return reply_failure(reply, request.error());
           answer(reply, rep.repos.commit(req.matches[1].str(), actor, *request, rep.chunks,
                                          rep.clock.now()));
         }));
}

}  // namespace quarvane::test_server
