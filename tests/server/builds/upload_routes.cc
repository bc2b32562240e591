/*
 * Offers the three upload steps for one family on the UploadStore passed in, and turns a stored
 * blob into a streamed reply. A client reads "received" from upload-status, sends chunks from that
 * offset on, then finalizes. Each step checks the repository and hash first and leaves the offset
 * and digest rules to the store. The store is keyed by hash alone, so bytes uploaded under one
 * repository also count for the others using that store.
 */
#include "builds/upload_routes.h"

#include <charconv>

#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

ApiResult<std::string> hash_param(const Request& req) {
  // A missing hash becomes an empty string, which fails the length check and gives the same
  // "Invalid hash" error as a malformed one.
  return upload_hash(req.has_param("hash") ? req.get_param_value("hash") : std::string());
}

}  // namespace

void install_file_upload_routes(const ApiRoutes& api, const std::string& family,
                                std::shared_ptr<UploadStore> store) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  // The family becomes part of a regular expression, so it must be free of special characters; the
  // repository is capture 1.
  const std::string base = "/api/" + family + "/([^/]+)/";

  s.Get(base + "upload-status",
        api.authed([&rep, store](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository(rep.repos, req.matches[1].str());
          auto hash = hash_param(req);
          if (!repo || !hash)
            return reply_failure(reply, !repo ? repo.error() : hash.error());
          reply_data(reply, store->status(*hash));
        }));
  s.Post(base + "upload-chunk",
         api.authed_upload([&rep, store](const Request& req, std::span<const std::uint8_t> body,
                                         Reply& reply, const Actor&) {
           auto repo = known_repository(rep.repos, req.matches[1].str());
           auto hash = hash_param(req);
           if (!repo || !hash)
             return reply_failure(reply, !repo ? repo.error() : hash.error());
           std::string text = req.has_param("offset") ? req.get_param_value("offset") : "";
           std::uint64_t offset = 0;
           auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), offset);
           // from_chars stops at the first character that is no digit, so "12x" is caught by the
           // end check; a sign, a leading space or a value beyond 64 bits is caught by ec.
           if (text.empty() || ec != std::errc() || end != text.data() + text.size())
             return reply_failure(reply, ApiFailure::bad_request("Invalid offset"));
           answer(reply, store->chunk(*hash, offset, body));
         }));
  s.Post(base + "finalize-upload",
         api.authed([&rep, store](const Request& req, Reply& reply, const Actor&) {
           auto repo = known_repository(rep.repos, req.matches[1].str());
           auto hash = hash_param(req);
           if (!repo || !hash)
             return reply_failure(reply, !repo ? repo.error() : hash.error());
           answer(reply, store->finalize(*hash));
         }));
}

void reply_blob(Reply& reply, std::shared_ptr<const std::string> blob) {
  reply.content_type = "application/octet-stream";
  if (blob->empty())
    return;  // an empty stream would never end
  // The lambda holds its own reference to the blob, so the bytes stay valid until the stream is
  // done, even if the store replaces its entry.
  reply.stream = Reply::Stream{
      blob->size(), [blob](std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
        return sink.write(blob->data() + offset, static_cast<std::size_t>(length));
      }};
}

}  // namespace quarvane::test_server
