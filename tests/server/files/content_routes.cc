// The content of a file at a revision, GET /api/files/{repository}/content:
// the kept Zstandard frames as they are for a client that takes "zstd",
// plain bytes otherwise, sent chunk by chunk as the connection takes them.
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/api_routes.h"
#include "repositories/repo_path.h"
#include "storage/compression.h"

namespace quarvane::test_server {

using httplib::Request;

namespace {

// The part of `piece`, which starts at `at` in a body, that falls in
// [offset, end), handed to `sink`; true when nothing had to be sent or the
// sink took it.
bool send_overlap(std::span<const std::uint8_t> piece, std::uint64_t at, std::uint64_t offset,
                  std::uint64_t end, httplib::DataSink& sink) {
  const std::uint64_t from = std::max(at, offset);
  const std::uint64_t to = std::min(at + piece.size(), end);
  if (to <= from)
    return true;
  return sink.write(reinterpret_cast<const char*>(piece.data()) + (from - at), to - from);
}

// A body of the chunks' stored frames one after another ("hash", frame
// length), served from any offset.
Reply::Stream frames_stream(const ChunkStore& chunks,
                            std::vector<std::pair<std::string, std::uint64_t>> frames) {
  std::uint64_t size = 0;
  for (const auto& frame : frames)
    size += frame.second;
  auto held = std::make_shared<const decltype(frames)>(std::move(frames));
  return {size,
          [&chunks, held](std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
            const std::uint64_t end = offset + length;
            std::uint64_t at = 0;
            for (const auto& [hash, frame_size] : *held) {
              if (at >= end)
                break;
              if (at + frame_size > offset &&
                  !chunks.read_frame(hash, [&](std::span<const std::uint8_t> frame) {
                    return send_overlap(frame, at, offset, end, sink);
                  })) {
                return false;
              }
              at += frame_size;
            }
            return true;
          }};
}

// A body of the plain bytes of `refs` (a file's chunks, by their offsets),
// each decoded as the connection reaches it.
Reply::Stream plain_stream(const ChunkStore& chunks, std::vector<ChunkRef> refs) {
  std::uint64_t size = refs.empty() ? 0 : refs.back().offset + refs.back().size;
  auto held = std::make_shared<const std::vector<ChunkRef>>(std::move(refs));
  return {size,
          [&chunks, held](std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
            const std::uint64_t end = offset + length;
            for (const ChunkRef& c : *held) {
              if (c.offset + c.size <= offset)
                continue;
              if (c.offset >= end)
                break;
              std::uint64_t at = c.offset;
              bool sent = true;
              bool read = chunks.read(c.hash, [&](std::span<const std::uint8_t> piece) {
                sent = send_overlap(piece, at, offset, end, sink);
                at += piece.size();
                return sent;
              });
              if (!read || !sent)
                return false;
            }
            return true;
          }};
}

}  // namespace

void install_content_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Get(repo_route("/content"),
        api.authed([&rep](const Request& req, Reply& reply, const Actor& actor) {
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
          auto version = rep.repos.content_version(req.matches[1].str(), path, *revision);
          if (!version)
            return reply_failure(reply, version.error());
          rep.repos.note_served(req.matches[1].str(), actor.id, path, version->revision);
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
            for (const ChunkRef& c : version->chunks) {
              if (!rep.chunks.contains(c.hash))
                return reply_failure(reply, {500, "Stored chunk missing: " + c.hash, "STORAGE"});
            }
            reply.stream = plain_stream(rep.chunks, std::move(version->chunks));
            return;
          }
          std::vector<std::pair<std::string, std::uint64_t>> frames;
          for (const ChunkRef& c : version->chunks) {
            auto frame_size = rep.chunks.frame_size(c.hash);
            if (!frame_size)
              return reply_failure(reply, {500, "Stored chunk missing: " + c.hash, "STORAGE"});
            frames.emplace_back(c.hash, *frame_size);
          }
          reply.stream = frames_stream(rep.chunks, std::move(frames));
        }));
}

}  // namespace quarvane::test_server
