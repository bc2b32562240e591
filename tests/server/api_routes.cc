// The server's JSON API under /api/, with the reply shapes both clients
// decode: sign-in replies and /api/server-info bare, everything else in the
// {"success", "data"} envelope, failures as {"error", "code"}.
#include <algorithm>
#include <charconv>
#include <span>

#include "common/uuid.h"
#include "repo_path.h"
#include "server_core.h"
#include "storage/compression.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// Registers the handlers for sign-in, repositories, chunks and locks on the HTTP server, and holds
// the token check they share. Each wrapper hands its request to serve; except for server-info and
// login, with_actor then calls authenticate, and the handler runs only once an Actor is known.
// Handlers check their input before they touch the directory, the repositories or the chunk store,
// and many pass the ApiResult they get back straight to `answer`. File content leaves as a
// Reply::Stream, read from the chunk store on demand. Logout and authenticate share revoked_tokens
// under revoked_mu.
constexpr const char* kRepo = "/api/files/([^/]+)";
// An inclusive limit: 1000 hashes pass, 1001 are refused. The error text in the exists route
// spells the number out, so the two must change together.
constexpr std::size_t kMaxHashesPerQuery = 1000;

// Joins a prefix and a tail into one route pattern. With kRepo as the prefix, the repository is
// always matches[1] and a group in the tail counts from matches[2], as in the chunk upload.
std::string route(const char* prefix, const char* rest) {
  return std::string(prefix) + rest;
}

// A query value that must be a decimal integer when present.
ApiResult<std::optional<std::int64_t>> int_param(const Request& req, const char* name) {
  // Absent is a success holding nullopt, kept apart from a malformed value, so each caller picks
  // its own default with value_or.
  if (!req.has_param(name))
    return std::optional<std::int64_t>();
  std::string text = req.get_param_value(name);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed: "12x" stops at the x and is refused, as are an empty value
  // and one too large for 64 bits. "-5" passes, so callers that need a range check it themselves.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(
        ApiFailure::bad_request(std::string("Invalid ") + name + ": " + text, "INVALID_QUERY"));
  }
  return std::optional<std::int64_t>(value);
}

// One item that is not text fails the whole list, so a caller never works on part of a request. An
// empty array is a valid, empty list. `what` only names the field in the message.
ApiResult<std::vector<std::string>> string_list(const json& value, const char* what) {
  if (!value.is_array()) {
    return std::unexpected(ApiFailure::bad_request(std::string(what) + " must be a list of text"));
  }
  std::vector<std::string> items;
  for (const json& item : value) {
    if (!item.is_string()) {
      return std::unexpected(
          ApiFailure::bad_request(std::string(what) + " must be a list of text"));
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

// {"paths": [...]}, as the lock, checkout and status requests send it.
ApiResult<std::vector<std::string>> paths_of(const json& body) {
  // The object check comes first because `contains` alone would not tell a wrong body type from a
  // missing key, and indexing a non-object by key throws.
  if (!body.is_object() || !body.contains("paths")) {
    return std::unexpected(ApiFailure::bad_request("Body must be an object with paths"));
  }
  return string_list(body["paths"], "paths");
}

// The part of `piece`, which starts at `at` in a body, that falls in
// [offset, end), handed to `sink`; true when nothing had to be sent or the
// sink took it.
bool send_overlap(std::span<const std::uint8_t> piece, std::uint64_t at, std::uint64_t offset,
                  std::uint64_t end, httplib::DataSink& sink) {
  // Both ranges are half open. A piece of 50 bytes at 100, wanted from 120 to 180, gives from =
  // 120 and to = 150: 30 bytes are sent, starting at index 20 of the piece.
  const std::uint64_t from = std::max(at, offset);
  const std::uint64_t to = std::min(at + piece.size(), end);
  // No overlap counts as success; returning false here would make the callers abort the transfer
  // over a piece that was merely not wanted.
  if (to <= from)
    return true;
  return sink.write(reinterpret_cast<const char*>(piece.data()) + (from - at), to - from);
}

// A body of the chunks' stored frames one after another ("hash", frame
// length), served from any offset.
Reply::Stream frames_stream(const ChunkStore& chunks,
                            std::vector<std::pair<std::string, std::uint64_t>> frames) {
  // The total is the sum of the stored frame lengths, not of the decoded sizes, since the frames
  // go out unchanged.
  std::uint64_t size = 0;
  for (const auto& frame : frames)
    size += frame.second;
  // The list is shared and constant, so copies of the closure use one list and it lives as long as
  // any of them. `chunks` is held by reference and must outlive the stream.
  auto held = std::make_shared<const decltype(frames)>(std::move(frames));
  return {size,
          [&chunks, held](std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
            const std::uint64_t end = offset + length;
            std::uint64_t at = 0;
            // Walks the frames with `at` as the start of the current one. For frames of 100, 50
            // and 70 bytes, offset 120 and length 60, the first is skipped unread, the second
            // gives its last 30 bytes, the third its first 30, and the walk stops at 180.
            for (const auto& [hash, frame_size] : *held) {
              if (at >= end)
                break;
              // The overlap test comes before read_frame, so frames that end at or before `offset`
              // cost no read. A failed read and a sink that refuses both end the transfer with
              // false.
              if (at + frame_size > offset &&
                  !chunks.read_frame(hash, [&](std::span<const std::uint8_t> frame) {
                    return send_overlap(frame, at, offset, end, sink);
                  })) {
                return false;
              }
              // Advances for skipped frames too; otherwise every later frame would be placed too
              // early in the body.
              at += frame_size;
            }
            return true;
          }};
}

// A body of the plain bytes of `refs` (a file's chunks, by their offsets),
// each decoded as the connection reaches it.
Reply::Stream plain_stream(const ChunkStore& chunks, std::vector<ChunkRef> refs) {
  // Relies on the refs being in ascending offset order without gaps: the end of the last one is
  // then the length of the file. No refs means an empty body.
  std::uint64_t size = refs.empty() ? 0 : refs.back().offset + refs.back().size;
  auto held = std::make_shared<const std::vector<ChunkRef>>(std::move(refs));
  return {size,
          [&chunks, held](std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
            const std::uint64_t end = offset + length;
            for (const ChunkRef& c : *held) {
              // A chunk that ends at or before `offset` is passed over without being decoded. One
              // that straddles it is decoded from its start, and send_overlap drops the bytes
              // before `offset`.
              if (c.offset + c.size <= offset)
                continue;
              if (c.offset >= end)
                break;
              // The chunk may arrive in several pieces, so `at` follows the position of the next
              // piece within the whole file, not within the chunk.
              std::uint64_t at = c.offset;
              bool sent = true;
              bool read = chunks.read(c.hash, [&](std::span<const std::uint8_t> piece) {
                sent = send_overlap(piece, at, offset, end, sink);
                at += piece.size();
                // Handing the sink's answer back lets the read stop once the connection takes no
                // more.
                return sent;
              });
              // `sent` is tested on its own, so a refusing sink ends the stream whatever the read
              // itself reports.
              if (!read || !sent)
                return false;
            }
            return true;
          }};
}

// Turns a store's result into a reply: the value in the data envelope, or the failure with its own
// status and code. Handlers that need another shape call the reply functions themselves.
template <class T>
void answer(Reply& reply, const ApiResult<T>& result) {
  if (result)
    reply_data(reply, *result);
  else
    reply_failure(reply, result.error());
}

}  // namespace

// Signs a fresh token and returns it with the account. `sub` is the id as text, which authenticate
// parses back. `exp` is counted from the same `now` as `iat`: at 1000 with a lifetime of 3600 it
// is 4600. Each call draws a new `jti`, so logout can revoke one token and leave the account's
// others working.
json TestServer::Rep::login_response(const UserAccount& user) const {
  std::int64_t now = clock.now();
  json claims = {{"sub", std::to_string(user.id)},
                 {"username", user.username},
                 {"email", user.email},
                 {"role", user.role},
                 {"iat", now},
                 {"exp", now + options.token_lifetime_seconds},
                 {"jti", common::uuid_v4()}};
  return {
      {"token", jwt.sign(claims)},
      {"user",
       {{"id", user.id}, {"username", user.username}, {"email", user.email}, {"role", user.role}}},
      {"must_change_password", user.must_change_password}};
}

// Resolves the bearer token to the account as it is now. The signature is checked before any claim
// is read, then the revocation list, then the directory. Name and role come from the account
// found, not from the claims, so a changed role or a deleted account takes effect on tokens
// already issued.
ApiResult<Actor> TestServer::Rep::authenticate(const Request& req) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The prefix is matched exactly, case and space included. A header that is just the prefix has
  // no token and gets the same answer as a missing header.
  if (!header.starts_with(kBearer) || header.size() == kBearer.size()) {
    return std::unexpected(ApiFailure::unauthorized("Missing bearer token"));
  }
  auto claims = jwt.verify(std::string_view(header).substr(kBearer.size()), clock.now());
  if (!claims)
    return std::unexpected(ApiFailure::unauthorized(claims.error()));
  std::string jti = claims->value("jti", std::string());
  {
    // Handlers may run on several threads, and logout inserts into this set. The inner block
    // releases the mutex before the directory is asked.
    std::lock_guard lock(revoked_mu);
    if (revoked_tokens.contains(jti)) {
      return std::unexpected(ApiFailure::unauthorized("Token revoked"));
    }
  }
  // from_chars leaves this at 0 when `sub` is missing or does not start with a number, so the
  // lookup below then goes by id 0.
  std::int64_t id = 0;
  std::string sub = claims->value("sub", std::string());
  std::from_chars(sub.data(), sub.data() + sub.size(), id);
  auto user = users.find(id);
  if (!user)
    return std::unexpected(ApiFailure::unauthorized("Unknown user"));
  return Actor{user->id, user->username, user->role};
}

// Builds the wrappers, then registers each route with one of them. The handlers capture `this` and
// run long after this method returns, so the Rep must outlive the server's use of them.
void TestServer::Rep::install_api_routes() {
  auto& s = *http;
  // Every route goes through the pipeline; `authed` routes get the actor.
  auto open = [this](RouteHandler h) {
    return [this, h](const Request& req, httplib::Response& res) {
      serve(req, req.body, res, h, false);
    };
  };
  using AuthedHandler = std::function<void(const Request&, Reply&, const Actor&)>;
  // Makes a plain RouteHandler out of one that needs an actor, so that `open` and the upload
  // wrapper can both use it. When authentication fails the reply is the failure and `h` is not
  // called.
  auto with_actor = [this](AuthedHandler h) -> RouteHandler {
    return [this, h](const Request& req, Reply& reply) {
      auto actor = authenticate(req);
      if (!actor)
        return reply_failure(reply, actor.error());
      h(req, reply, *actor);
    };
  };
  // The token check sits inside `open`, so a refused token is answered through serve like any
  // other failure.
  auto authed = [open, with_actor](AuthedHandler h) {
    return open(with_actor(h));
  };
  // A route whose body is large data reads it itself, straight into a
  // buffer kept from earlier requests, instead of a text that grows (and is
  // copied, and touches fresh memory) as the body arrives.
  using UploadHandler =
      std::function<void(const Request&, std::span<const std::uint8_t>, Reply&, const Actor&)>;
  auto authed_upload = [this, with_actor](UploadHandler h) {
    return [this, with_actor, h](const Request& req, httplib::Response& res,
                                 const httplib::ContentReader& read) {
      auto body = upload_buffers.lease();
      std::string length = req.get_header_value("Content-Length");
      // Stays 0 when the header is absent or not a number. The length is only a hint: the bytes
      // that really arrive are appended below and decide the size.
      std::uint64_t announced = 0;
      std::from_chars(length.data(), length.data() + length.size(), announced);
      // The hint is capped at the configured maximum, so a header announcing far more than the
      // server takes cannot set the size asked of the buffer.
      body->reset(
          static_cast<std::size_t>(std::min<std::uint64_t>(announced, options.max_body_bytes)));
      bool whole = read([&](const char* data, std::size_t size) {
        body->append(data, size);
        return true;
      });
      if (!whole)
        return;  // the status (413, 400) is set; the error handler answers
      // serve gets the body as text and the handler gets it as bytes, both views into the leased
      // buffer. They are valid only while `body` is held, and the handler captures locals by
      // reference, so it has to run before this function returns.
      std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
      serve(req, text, res, with_actor([&](const Request& r, Reply& reply, const Actor& actor) {
              h(r, body->view(), reply, actor);
            }),
            false);
    };
  };

  // Needs no token, so a client can read the fingerprint and TLS mode before it signs in.
  s.Get("/api/server-info", open([this](const Request&, Reply& reply) {
          reply_json(reply, {{"version", options.version},
                             {"tls_mode", options.cert_file.empty() ? "self-signed" : "provided"},
                             {"tls_fingerprint", reported()}});
        }));

  s.Post("/api/auth/login", open([this](const Request& req, Reply& reply) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           // Indexing a mutable JSON object adds a missing key as null, so an absent field fails
           // is_string just like one of the wrong type. The is_object test must stay first,
           // because the same indexing throws on an array or a string.
           if (!body->is_object() || !(*body)["username"].is_string() ||
               !(*body)["password"].is_string()) {
             return reply_failure(reply,
                                  ApiFailure::bad_request("username and password are required"));
           }
           auto user = users.authenticate((*body)["username"].get<std::string>(),
                                          (*body)["password"].get<std::string>());
           if (!user)
             return reply_failure(reply, ApiFailure::unauthorized("Invalid username or password"));
           reply_json(reply, login_response(*user));
         }));

  // The account is looked up again because an Actor has no email or must_change_password. The old
  // token is not revoked; it stays usable until its own `exp`.
  s.Post("/api/auth/refresh", authed([this](const Request&, Reply& reply, const Actor& actor) {
           auto user = users.find(actor.id);
           if (!user)
             return reply_failure(reply, ApiFailure::unauthorized("Unknown user"));
           reply_json(reply, login_response(*user));
         }));

  s.Post("/api/auth/logout", authed([this](const Request& req, Reply& reply, const Actor&) {
           // 7 is the length of "Bearer ". authenticate has already checked that prefix, so the
           // substr cannot run past the end.
           std::string token = req.get_header_value("Authorization").substr(7);
           // Verified a second time because the Actor carries no claims. If the token expired
           // between the two checks there is nothing left to revoke, and the answer is still
           // success.
           auto claims = jwt.verify(token, clock.now());
           if (claims) {
             std::lock_guard lock(revoked_mu);
             revoked_tokens.insert(claims->value("jti", std::string()));
           }
           reply_json(reply, {{"success", true}});
         }));

  s.Post("/api/auth/change-password",
         authed([this](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           if (!body->is_object() || !(*body)["current_password"].is_string() ||
               !(*body)["new_password"].is_string()) {
             return reply_failure(
                 reply, ApiFailure::bad_request("current_password and new_password are required"));
           }
           // The name is optional, but once sent it must equal the caller's. Comparing as JSON
           // also refuses a null or a number, without a type check of its own.
           if (body->contains("username") && (*body)["username"] != json(actor.username)) {
             return reply_failure(reply,
                                  ApiFailure::forbidden("Cannot change another user's password"));
           }
           std::string next = (*body)["new_password"].get<std::string>();
           // Tested before the directory is called, so an empty new password is refused whether or
           // not the current one is right.
           if (next.empty()) {
             return reply_failure(reply, ApiFailure::bad_request("new_password must not be empty"));
           }
           if (!users.change_password(actor.id, (*body)["current_password"].get<std::string>(),
                                      next)) {
             return reply_failure(reply, ApiFailure::bad_request("Current password is incorrect",
                                                                 "INVALID_PASSWORD"));
           }
           reply_json(reply, {{"success", true}});
         }));

  s.Get("/api/repositories", authed([this](const Request&, Reply& reply, const Actor&) {
          reply_data(reply, repos.list_repositories());
        }));

  s.Post("/api/repositories", authed([this](const Request& req, Reply& reply, const Actor& actor) {
           // The role is the account's present one, as authenticate read it, and the check runs
           // before the body is parsed.
           if (actor.role != "admin" && actor.role != "project_admin") {
             return reply_failure(reply,
                                  ApiFailure::forbidden("Only administrators create repositories"));
           }
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           if (!body->is_object() || !(*body)["name"].is_string()) {
             return reply_failure(reply, ApiFailure::bad_request("name is required"));
           }
           std::optional<std::string> description;
           // Anything but text, including null or an absent key, creates the repository without a
           // description instead of failing.
           if ((*body)["description"].is_string())
             description = (*body)["description"].get<std::string>();
           answer(reply, repos.create_repository((*body)["name"].get<std::string>(), description,
                                                 clock.now()));
         }));

  s.Get(route(kRepo, "/list"), authed([this](const Request& req, Reply& reply, const Actor&) {
          auto limit = int_param(req, "limit");
          if (!limit)
            return reply_failure(reply, limit.error());
          std::int64_t n = limit->value_or(100000);
          // Has to come before the cast below: -1 as a size_t would become the largest possible
          // limit. Zero is allowed.
          if (n < 0)
            return reply_failure(reply, ApiFailure::bad_request("Invalid limit"));
          answer(reply,
                 repos.list_files(req.matches[1].str(), static_cast<std::size_t>(n), chunks));
        }));

  s.Get(route(kRepo, "/sync"), authed([this](const Request& req, Reply& reply, const Actor&) {
          // Without the parameter the changes are asked for from revision 0.
          auto since = int_param(req, "since_revision");
          if (!since)
            return reply_failure(reply, since.error());
          answer(reply, repos.sync_changes(req.matches[1].str(), since->value_or(0)));
        }));

  s.Post(route(kRepo, "/status"), authed([this](const Request& req, Reply& reply, const Actor&) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto paths = paths_of(*body);
           if (!paths)
             return reply_failure(reply, paths.error());
           answer(reply, repos.file_status(req.matches[1].str(), *paths, clock.now(), chunks));
         }));

  s.Post(route(kRepo, "/checkout"),
         authed([this](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto paths = paths_of(*body);
           if (!paths)
             return reply_failure(reply, paths.error());
           // paths_of has already shown that the body is an object. Absent means false, while a
           // value such as "true" in quotes or 1 is refused rather than taken as a yes.
           auto force = body->find("force");
           if (force != body->end() && !force->is_boolean()) {
             return reply_failure(reply, ApiFailure::bad_request("force must be a boolean"));
           }
           bool forced = force != body->end() && force->get<bool>();
           answer(reply, repos.checkout(req.matches[1].str(), actor, *paths, forced, clock.now()));
         }));

  s.Get(route(kRepo, "/history"), authed([this](const Request& req, Reply& reply, const Actor&) {
          auto limit = int_param(req, "limit");
          if (!limit)
            return reply_failure(reply, limit.error());
          auto offset = int_param(req, "offset");
          if (!offset)
            return reply_failure(reply, offset.error());
          std::int64_t n = limit->value_or(50);
          std::int64_t skip = offset->value_or(0);
          // Both are signed and int_param accepts a minus sign, so negative values are stopped
          // here, before the repository sees them.
          if (n < 0 || skip < 0) {
            return reply_failure(reply, ApiFailure::bad_request("limit and offset must be >= 0"));
          }
          std::optional<std::string> path;
          // An absent path leaves the filter unset, while an empty or malformed one that
          // is_valid_repo_path rejects is an error, not a request for the full history.
          if (req.has_param("path")) {
            path = req.get_param_value("path");
            if (!is_valid_repo_path(*path)) {
              return reply_failure(reply, ApiFailure::bad_request("Invalid path", "INVALID_PATH"));
            }
          }
          answer(reply, repos.history(req.matches[1].str(), path, n, skip));
        }));

  s.Get(route(kRepo, "/content"), authed([this](const Request& req, Reply& reply, const Actor&) {
          if (!req.has_param("path")) {
            return reply_failure(reply, ApiFailure::bad_request("path is required"));
          }
          std::string path = req.get_param_value("path");
          if (!is_valid_repo_path(path)) {
            return reply_failure(reply, ApiFailure::bad_request("Invalid path", "INVALID_PATH"));
          }
          auto revision = int_param(req, "revision");
          if (!revision)
            return reply_failure(reply, revision.error());
          // An absent revision is passed on as nullopt, which leaves the choice of version to
          // content_version.
          auto version = repos.content_version(req.matches[1].str(), path, *revision);
          if (!version)
            return reply_failure(reply, version.error());
          // A substring search, so "gzip, zstd" is accepted as well as "zstd" alone.
          bool zstd =
              req.get_header_value("X-Accept-Compression").find("zstd") != std::string::npos;
          reply.status = 200;
          reply.content_type = "application/octet-stream";
          if (zstd)
            reply.headers.emplace_back("X-Content-Encoding", "zstd");
          if (zstd && version->chunks.empty()) {
            // An empty file still needs one frame: no bytes at all do not decode.
            auto packed = storage::compress({}, 3);
            if (!packed)
              return reply_failure(reply, {500, packed.error().message(), "STORAGE"});
            reply.body.assign(packed->begin(), packed->end());
            return;
          }
          // The content is sent chunk by chunk as the connection takes it,
          // never assembled: the kept frames as they are, or decoded one at
          // a time for a client that asked for plain bytes.
          if (!zstd) {
            // Every chunk is looked up before the stream is set, while a 500 with a message can
            // still be sent. Once the body has started, a missing chunk can only cut it short.
            for (const ChunkRef& c : version->chunks) {
              if (!chunks.contains(c.hash))
                return reply_failure(reply, {500, "Stored chunk missing: " + c.hash, "STORAGE"});
            }
            reply.stream = plain_stream(chunks, std::move(version->chunks));
            return;
          }
          std::vector<std::pair<std::string, std::uint64_t>> frames;
          for (const ChunkRef& c : version->chunks) {
            // The lookup does two jobs: it finds a missing chunk while an error reply is still
            // possible, and it gives the frame length that frames_stream needs for the total and
            // for finding offsets.
            auto frame_size = chunks.frame_size(c.hash);
            if (!frame_size)
              return reply_failure(reply, {500, "Stored chunk missing: " + c.hash, "STORAGE"});
            frames.emplace_back(c.hash, *frame_size);
          }
          reply.stream = frames_stream(chunks, std::move(frames));
        }));

  s.Get(route(kRepo, "/deletions"), authed([this](const Request& req, Reply& reply, const Actor&) {
          answer(reply, repos.deletions(req.matches[1].str()));
        }));

  s.Get(route(kRepo, "/snapshot"), authed([this](const Request& req, Reply& reply, const Actor&) {
          if (!req.has_param("commit_hash")) {
            return reply_failure(reply, ApiFailure::bad_request("commit_hash is required"));
          }
          answer(reply, repos.snapshot(req.matches[1].str(), req.get_param_value("commit_hash")));
        }));

  s.Post(route(kRepo, "/chunks/exists"),
         authed([this](const Request& req, Reply& reply, const Actor&) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           if (!body->is_object() || !body->contains("hashes")) {
             return reply_failure(reply, ApiFailure::bad_request("hashes is required"));
           }
           auto hashes = string_list((*body)["hashes"], "hashes");
           if (!hashes)
             return reply_failure(reply, hashes.error());
           if (hashes->size() > kMaxHashesPerQuery) {
             return reply_failure(
                 reply, ApiFailure::bad_request("Too many hashes: at most 1000 per request",
                                                "TOO_MANY_HASHES"));
           }
           // The repository is only checked for existence. The lookup below goes by hash alone, so
           // a chunk counts as existing whichever repository it was uploaded for.
           if (!repos.has_repository(req.matches[1].str())) {
             return reply_failure(reply,
                                  ApiFailure::not_found("Repository not found", "REPO_NOT_FOUND"));
           }
           json existing = json::array();
           json missing = json::array();
           // Every hash lands in exactly one list, in request order, and a hash sent twice is
           // listed twice.
           for (const std::string& h : *hashes) {
             (chunks.contains(h) ? existing : missing).push_back(h);
           }
           reply_data(reply, {{"existing", std::move(existing)}, {"missing", std::move(missing)}});
         }));

  s.Put(route(kRepo, "/chunks/([^/]+)"),
        authed_upload([this](const Request& req, std::span<const std::uint8_t> body, Reply& reply,
                             const Actor&) {
          if (!repos.has_repository(req.matches[1].str())) {
            return reply_failure(reply,
                                 ApiFailure::not_found("Repository not found", "REPO_NOT_FOUND"));
          }
          // Only the exact value "true" marks the body as compressed; "1" or "True" means plain
          // bytes.
          bool compressed = req.get_header_value("X-Compressed") == "true";
          // Stays unset when the header is absent, so accept can tell "no size given" from a
          // declared 0. A sign is refused, since from_chars takes no minus for an unsigned type.
          std::optional<std::uint64_t> declared;
          if (req.has_header("X-Chunk-Size")) {
            std::string text = req.get_header_value("X-Chunk-Size");
            std::uint64_t value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
              return reply_failure(reply, ApiFailure::bad_request("Invalid X-Chunk-Size"));
            }
            declared = value;
          }
          auto stored = chunks.accept(req.matches[2].str(), body, compressed, declared);
          if (!stored)
            return reply_failure(reply, stored.error());
          // Two different tests: `!stored` above is a failure, `!*stored` here is a success that
          // added nothing because the chunk was already kept. Uploading the same chunk again is
          // therefore no error.
          reply_data(reply, {{"stored", true}, {"already_present", !*stored}});
        }));

  s.Post(route(kRepo, "/commit"),
         authed([this](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           // The body is turned into a typed request first, so a malformed commit is refused
           // before the repositories are touched.
           auto request = parse_commit_request(*body);
           if (!request)
             return reply_failure(reply, request.error());
           answer(reply, repos.commit(req.matches[1].str(), actor, *request, chunks, clock.now()));
         }));

  s.Get("/api/locks/([^/]+)/status", authed([this](const Request& req, Reply& reply, const Actor&) {
          answer(reply, repos.lock_status(req.matches[1].str(), clock.now()));
        }));

  s.Post("/api/locks/([^/]+)/release",
         authed([this](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto paths = paths_of(*body);
           if (!paths)
             return reply_failure(reply, paths.error());
           answer(reply, repos.release(req.matches[1].str(), actor, *paths, clock.now()));
         }));

  // The command line sends a bare array of paths; an empty body or
  // {"paths": [...]} is taken too. No paths: every lock of the caller.
  s.Post("/api/locks/([^/]+)/heartbeat",
         authed([this](const Request& req, Reply& reply, const Actor& actor) {
           std::vector<std::string> paths;
           // An empty body is not valid JSON, so it must skip the parser. `paths` then stays
           // empty, the same as for {"paths": []}.
           if (!req.body.empty()) {
             auto body = json_body(req);
             if (!body)
               return reply_failure(reply, body.error());
             // An object must hold `paths`; any other value goes to string_list, which accepts an
             // array and refuses the rest.
             auto list = body->is_object() ? paths_of(*body) : string_list(*body, "paths");
             if (!list)
               return reply_failure(reply, list.error());
             paths = std::move(*list);
           }
           answer(reply, repos.heartbeat(req.matches[1].str(), actor, paths, clock.now()));
         }));
}

}  // namespace quarvane::test_server
