// quarvane-checkin-plan: prepares, untimed, what a command-line check-in of
// the given files sends, so bench/cli_commands_bench.sh can replay it with
// curl as the fastest sequential form of the same requests.
//
//   quarvane-checkin-plan ROOT OUT MESSAGE < paths
//
// Reads repository-relative paths (one a line) below ROOT, cuts each file
// with split_into_chunks and compresses every chunk into one Zstandard frame
// at level 3, as the check-in does. Writes under OUT:
//   frames/HASH  one frame per distinct chunk;
//   uploads      one "HASH SIZE" line per PUT, in the check-in's order: a
//                chunk already sent for an earlier file is not sent again
//                (the check-in's existence query would report it), a chunk
//                repeated within one file is sent once per occurrence;
//   commit.json  the commit body (commit_hash, files, message).
// Without arguments it only says how it is run.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/atomic_file.h"
#include "common/uuid.h"
#include "json/json.h"
#include "records/upload_records.h"
#include "storage/chunker.h"
#include "storage/compression.h"

namespace {

namespace fs = std::filesystem;
using quarvane::records::CommitFileEntry;
using quarvane::records::CommitRequest;

constexpr const char* kUsage =
    "usage: quarvane-checkin-plan ROOT OUT MESSAGE < paths\n"
    "The command-line benchmark runs it: bench/cli_commands_bench.sh\n";

int fail(const std::string& what) {
  std::fprintf(stderr, "quarvane-checkin-plan: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(kUsage, stdout);
    return argc == 1 ? 0 : 2;
  }
  const fs::path root = argv[1];
  const fs::path out = argv[2];
  const std::string message = argv[3];
  std::error_code ec;
  fs::create_directories(out / "frames", ec);
  if (ec)
    return fail("cannot create " + (out / "frames").string() + ": " + ec.message());

  CommitRequest commit{quarvane::common::uuid_v4(), {}, message};
  std::unordered_set<std::string> sent;
  std::string uploads;
  for (std::string path; std::getline(std::cin, path);) {
    if (path.empty())
      continue;
    auto text = quarvane::common::read_file(root / path);
    if (!text)
      return fail("cannot read " + path + ": " + text.error().message());
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()),
                                        text->size());
    CommitFileEntry entry{std::string(quarvane::records::kCommitUpload), {}, path};
    std::unordered_set<std::string> sent_now;
    for (const auto& chunk : quarvane::storage::split_into_chunks(bytes)) {
      auto frame = quarvane::storage::compress(chunk.data, 3);
      if (!frame)
        return fail("cannot compress a chunk of " + path + ": " + frame.error().message());
      entry.chunks.push_back({frame->size(), chunk.hash, chunk.offset, chunk.length});
      if (sent.contains(chunk.hash))
        continue;
      if (sent_now.insert(chunk.hash).second) {
        auto written = quarvane::common::replace_file_atomic(out / "frames" / chunk.hash, *frame,
                                                             chunk.hash + ".tmp");
        if (!written)
          return fail("cannot write a frame: " + written.error().message());
      }
      uploads += chunk.hash + " " + std::to_string(chunk.length) + "\n";
    }
    sent.merge(sent_now);
    commit.files.push_back(std::move(entry));
  }
  for (const auto& [name, body] : {std::pair{"uploads", uploads},
                                   std::pair{"commit.json", quarvane::json::encode_json(commit)}}) {
    auto written = quarvane::common::replace_file_atomic(
        out / name, body, quarvane::common::default_temp_name(out / name));
    if (!written)
      return fail(std::string("cannot write ") + name + ": " + written.error().message());
  }
  return 0;
}
