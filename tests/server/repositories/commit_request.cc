/*
 * Turns the JSON body of a commit into a CommitRequest, or into the failure for the first problem
 * found. parse_commit_request checks commit_hash, message and files in that order and hands each
 * file entry to parse_commit_file, which checks its path, action and chunks. It works on the body
 * alone and keeps no state.
 */
#include "repositories/commit_request.h"

#include "repositories/repo_path.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// The JSON parser stores non-negative whole numbers as unsigned, so 5 passes while -1, 5.0 and "5"
// give nothing, just like a missing key.
std::optional<std::uint64_t> unsigned_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned())
    return std::nullopt;
  return it->get<std::uint64_t>();
}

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
    return std::unexpected(ApiFailure::bad_request("Invalid path: " + file.path, "INVALID_PATH"));
  std::string verb = action->get<std::string>();
  // "upload" and "add" are treated alike: both leave is_delete unset.
  if (verb == "delete") {
    file.is_delete = true;
  } else if (verb != "upload" && verb != "add") {
    return std::unexpected(ApiFailure::bad_request("Unknown action: " + verb));
  }
  // Chunks may be absent or null for either action, which leaves the list empty.
  auto chunks = entry.find("chunks");
  if (chunks == entry.end() || chunks->is_null())
    return file;
  if (!chunks->is_array())
    return std::unexpected(ApiFailure::bad_request("chunks must be a list"));
  for (const json& c : *chunks) {
    auto hash = c.is_object() ? c.find("hash") : c.end();
    // The order matters: hash is dereferenced only once c is known to be an object that has the
    // key.
    if (!c.is_object() || hash == c.end() || !hash->is_string()) {
      return std::unexpected(ApiFailure::bad_request("Invalid chunk entry"));
    }
    auto offset = unsigned_member(c, "offset");
    auto size = unsigned_member(c, "size");
    // Tests presence, not value, so an offset or size of 0 is accepted.
    if (!offset || !size || !is_chunk_hash(hash->get<std::string>())) {
      return std::unexpected(ApiFailure::bad_request("Invalid chunk entry"));
    }
    file.chunks.push_back({hash->get<std::string>(), *offset, *size});
  }
  return file;
}

}  // namespace

ApiResult<CommitRequest> parse_commit_request(const json& body) {
  if (!body.is_object())
    return std::unexpected(ApiFailure::bad_request("Body must be an object"));
  CommitRequest request;
  auto hash = body.find("commit_hash");
  // Absent and null mean the same and leave commit_hash at its default. Text must be 1 to 128
  // bytes long.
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
  // One bad entry rejects the whole request, while an empty list is accepted.
  for (const json& entry : *files) {
    auto file = parse_commit_file(entry);
    if (!file)
      return std::unexpected(file.error());
    request.files.push_back(std::move(*file));
  }
  return request;
}

}  // namespace quarvane::test_server
