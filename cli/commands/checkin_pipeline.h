// The check-in's pipeline: the files of a check-in list read, chunked and
// compressed on a worker pool of the run's own, at most one file ahead of
// the sends, while the requests that send them stay one at a time and in
// order. Reading, chunking and compressing the next file overlaps the
// requests of the current one; a file over kInMemoryChunkingLimit is read
// once, in stretches chunked in memory as they arrive, and its first chunks
// go out before its end is read. Memory holds at most the file being sent,
// the one waiting and the one being prepared.
//
// Links are never read through, and every frame is made of the very bytes
// its chunk id was computed from, so what is sent under an id is what that
// id names.
#ifndef QUARVANE_CLI_COMMANDS_CHECKIN_PIPELINE_H_
#define QUARVANE_CLI_COMMANDS_CHECKIN_PIPELINE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/api/api_client.h"
#include "cli/cli_error.h"
#include "cli/commands/checkin_local_file.h"

namespace quarvane::cli {

// Files up to this size are read whole and chunked in memory (the file and
// its frames); larger ones are read once, in stretches of a few MiB that are
// chunked in memory as they arrive, so memory stays at a few stretches and
// their uploads begin with the first. Both give the chunks of the one
// chunking rule, and each frame is made of the bytes its id was computed from.
inline constexpr std::uint64_t kInMemoryChunkingLimit = 64ULL << 20;

// One file of the check-in list made ready away from the request thread:
// what stood at its path, and for a file its chunks' ids and places with
// the making of their frames already at work.
struct PreparedFile {
  PreparedFile();
  ~PreparedFile();
  PreparedFile(PreparedFile&&) noexcept;
  PreparedFile& operator=(PreparedFile&&) noexcept;

  bool missing = false;           // not there: committed as a deletion
  bool link = false;              // a symbolic link now: left out
  std::optional<CliError> error;  // ends the run when its turn comes
  FileStamp stamp;                // as it was before its bytes were read

  // The chunks and their frames; sent by send_prepared.
  struct Content;
  std::unique_ptr<Content> content;
};

// Prepares the files of `list` (repository paths below `root`) in list
// order from the moment it is built. `list` must outlive the pipeline. The
// destructor stops the preparing and waits for it; every PreparedFile must
// be gone before.
class CheckinPipeline {
 public:
  CheckinPipeline(const std::filesystem::path& root, const std::vector<std::string>& list);
  ~CheckinPipeline();
  CheckinPipeline(const CheckinPipeline&) = delete;
  CheckinPipeline& operator=(const CheckinPipeline&) = delete;

  // The next file in list order, once it is ready.
  // REQUIRES: called at most once per file of the list.
  PreparedFile next();

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// Sends what the server lacks of one prepared file, each frame as soon as
// it is made; the file's chunk references in file order. A failed question
// of which chunks the server holds sends every chunk.
CliResult<std::vector<CommitChunkRef>> send_prepared(ApiClient& api, const std::string& repo_id,
                                                     PreparedFile& prepared);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_CHECKIN_PIPELINE_H_
