// Records of uploads: the chunk-transfer requests and replies of a check-in, the replies of
// the whole-file uploads that publish builds and editor binaries, and the two
// records the desktop client keeps in its own workspace files
// (upload-session.json, changelists_{id}.json). None reaches the web
// interface.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_UPLOAD_RECORDS_H_
#define QUARVANE_RECORDS_UPLOAD_RECORDS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace quarvane::records {

// Reply to POST /api/files/{repo}/chunks/exists: the ids the server already
// stores, and those it lacks. Uploads go by `existing` alone. `missing` may be
// absent (also from the end of the array form) or null, both giving none;
// the command line, which holds the server to the whole reply, refuses that
// where it reads the reply.
struct CheckChunksResponse {
  std::vector<std::string> existing;
  std::optional<std::vector<std::string>> missing;

  bool operator==(const CheckChunksResponse&) const = default;
};

// Reply to the PUT of one chunk.
struct ChunkUploadResponse {
  bool stored = false;

  bool operator==(const ChunkUploadResponse&) const = default;
};

// The bodies a check-in sends: the chunk-existence query and the commit.
// Fields are declared in the order they go on the wire.
struct CheckChunksRequest {
  std::vector<std::string> hashes;
};
QUARVANE_JSON_RECORD(CheckChunksRequest, QUARVANE_JSON_FIELD(hashes));

// One chunk of a committed file: the SHA-256 of its plain bytes, where it
// sits, its plain length and the length of the frame uploaded for it.
struct CommitChunkRef {
  std::uint64_t compressed_size = 0;
  std::string hash;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const CommitChunkRef&) const = default;
};
QUARVANE_JSON_RECORD(CommitChunkRef, QUARVANE_JSON_FIELD(compressed_size),
                     QUARVANE_JSON_FIELD(hash), QUARVANE_JSON_FIELD(offset),
                     QUARVANE_JSON_FIELD(size));

inline constexpr std::string_view kCommitUpload = "upload";
inline constexpr std::string_view kCommitDelete = "delete";

// `action` is kCommitUpload (chunks in file order, duplicates kept) or
// kCommitDelete (no chunks).
struct CommitFileEntry {
  std::string action;
  std::vector<CommitChunkRef> chunks;
  std::string path;
  bool operator==(const CommitFileEntry&) const = default;
};
QUARVANE_JSON_RECORD(CommitFileEntry, QUARVANE_JSON_FIELD(action), QUARVANE_JSON_FIELD(chunks),
                     QUARVANE_JSON_FIELD(path));

struct CommitRequest {
  std::string commit_hash;
  std::vector<CommitFileEntry> files;
  std::string message;
};
QUARVANE_JSON_RECORD(CommitRequest, QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(files),
                     QUARVANE_JSON_FIELD(message));

// How much of a build or binaries file the server holds.
struct UploadStatus {
  bool complete = false;
  std::uint64_t received = 0;

  bool operator==(const UploadStatus&) const = default;
};

// Reply to the finalize-upload of one build or binaries file.
struct UploadBuildResult {
  std::string hash;
  std::uint64_t size = 0;
  bool deduped = false;

  bool operator==(const UploadBuildResult&) const = default;
};

// The stage of one file in an upload session. On the wire the five plain
// stages are bare strings ("Pending", ...) and `Failed` is the object
// {"Failed": message}; reading also accepts {"Ready": null} and the like.
struct FileUploadStatus {
  enum class Stage { kPending, kChunking, kUploading, kReady, kCompleted, kFailed };

  Stage stage = Stage::kPending;
  std::string message;  // the failure's message; empty unless kFailed

  static FileUploadStatus failed(std::string message) {
    return FileUploadStatus{Stage::kFailed, std::move(message)};
  }
  bool operator==(const FileUploadStatus&) const = default;
};

// The externally tagged JSON form of FileUploadStatus. Reading takes a plain
// stage as its name ("Ready") or as {"Ready": null}, and `Failed` only as
// {"Failed": "message"}; any other name fails with "unknown variant `{}`,
// expected one of ..." listing the six names in order.
struct FileUploadStatusCodec {
  static bool decode(json::JsonReader& reader, FileUploadStatus& out);
  static void encode(json::JsonWriter& writer, const FileUploadStatus& value);
};

// One file of a resumable upload session. The three chunk lists run in
// parallel; `uploaded_chunks` is a set (a repeated id is held once) and is
// written in ascending order.
struct FileUploadState {
  std::string path;
  std::uint64_t total_chunks = 0;
  std::vector<std::string> chunk_hashes;
  std::vector<std::uint64_t> chunk_offsets;
  std::vector<std::uint64_t> chunk_sizes;
  std::set<std::string> uploaded_chunks;
  FileUploadStatus status;

  bool operator==(const FileUploadState&) const = default;
};

// One local changelist; id 0 is the store's "Default" changelist.
struct Changelist {
  std::uint32_t id = 0;
  std::string name;
  std::string description;
  std::vector<std::string> files;
  std::string created_at;

  bool operator==(const Changelist&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(CheckChunksResponse, QUARVANE_JSON_FIELD(existing),
                     QUARVANE_JSON_DEFAULTED(missing));

QUARVANE_JSON_RECORD(ChunkUploadResponse, QUARVANE_JSON_FIELD(stored));

QUARVANE_JSON_RECORD(UploadStatus, QUARVANE_JSON_FIELD(complete), QUARVANE_JSON_FIELD(received));

QUARVANE_JSON_RECORD(UploadBuildResult, QUARVANE_JSON_FIELD(hash), QUARVANE_JSON_FIELD(size),
                     QUARVANE_JSON_FIELD(deduped));

QUARVANE_JSON_RECORD(FileUploadState, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(total_chunks),
                     QUARVANE_JSON_FIELD(chunk_hashes), QUARVANE_JSON_FIELD(chunk_offsets),
                     QUARVANE_JSON_FIELD(chunk_sizes), QUARVANE_JSON_FIELD(uploaded_chunks),
                     QUARVANE_JSON_FIELD_WITH(status, FileUploadStatusCodec));

QUARVANE_JSON_RECORD(Changelist, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(description), QUARVANE_JSON_FIELD(files),
                     QUARVANE_JSON_FIELD(created_at));

}  // namespace quarvane::records

namespace quarvane::json {
template <>
struct JsonCodec<records::FileUploadStatus> : records::FileUploadStatusCodec {};
}  // namespace quarvane::json

#endif  // QUARVANE_RECORDS_UPLOAD_RECORDS_H_
