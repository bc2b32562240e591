// Both programs against a server that lies (tests/server/control/hostile_mode.h):
// paths that leave the workspace, a parent folder that is a link to outside,
// sizes and hashes that disagree with bodies, Zstandard frames that expand
// past their claim, cut and malformed JSON, very deep nesting and enormous
// listings. Each refuses with an error, skips with a warning, or keeps what
// arrived and ends with status 1 naming what did not; it writes nothing
// outside the workspace and keeps the user's edit.
#include <functional>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "harness.h"
#include "temp_dir.h"

namespace quarvane::reliability {
namespace {

// It is 26 bytes long, the size both entry builders below announce, so an entry carrying it is not
// given away by a wrong size. expect_harmless searches the workspace for this text, so it must not
// occur in a genuine file.
constexpr const char* kEvil = "EVIL BYTES FROM THE SERVER";
constexpr const char* kNewContent = "the user's own new file";

// How a program must end against the lie.
enum class Outcome {
  kRefused,     // an error: non-zero exit, or a failed reply
  kSkipped,     // it completes, warning about what it passed over
  kIncomplete,  // it does what it can and ends with status 1, saying what it could not
};

// One row in the shape of the file listing. The hash is null, so a reader has nothing to compare
// the body with and must judge the entry by its path.
json listing_entry(const std::string& path, int revision = 9) {
  return {{"id", 900},
          {"repository_id", 1},
          {"path", path},
          {"file_size", 26},
          {"current_revision", revision},
          {"is_deleted", false},
          {"content_hash", nullptr},
          {"created_at", "2026-01-01T00:00:00Z"},
          {"updated_at", "2026-01-01T00:00:00Z"}};
}

// The snapshot route's shape: the revision is under "revision_number" here, under
// "current_revision" in the listing.
json snapshot_entry(const std::string& path, int revision = 9) {
  return {{"path", path}, {"revision_number", revision}, {"file_size", 26}};
}

// Paths no workspace may write: out of it, absolute, in the drive and UNC
// forms of the other platform, with control characters, in its metadata, or
// spelling the file that holds the user's edit another way.
std::vector<std::string> escaping_paths(const fs::path& outside) {
  // The absolute path points into the test's own temporary tree, where expect_harmless looks for
  // strays. In "escape\x01.txt" the hex escape ends at the dot; a hex digit there would become
  // part of it. Each path holds "escape", "quarvane" or "C.ini", which evil_content matches on, so
  // a new path needs one of these too.
  return {"../escape.txt", "Content/../../escape.txt", (outside / "escape.txt").string(),
          "C:/escape.txt", "C:\\escape.txt", "\\\\server\\share\\escape.txt",
          "//server/share/escape.txt", "Content/..\\..\\escape.txt", "Content/escape\x01.txt",
          "Content/escape\n.txt", ".quarvane/config.toml", ".quarvane/snapshots.json",
          "Content/./escape.txt",
          // other spellings of the file holding the user's edit
          "Config//C.ini", "./Config/C.ini", "Config/./C.ini", "Config/C.ini/", "Config/C.ini/."};
}

json entries(const std::vector<std::string>& paths, bool snapshot) {
  // Starts as an array and not as null, so that an empty list of paths still gives [].
  json list = json::array();
  for (const std::string& path : paths)
    list.push_back(snapshot ? snapshot_entry(path) : listing_entry(path));
  return list;
}

// A depth of 3 gives {"success":true,"data":[[[]]]}. The brackets balance, so the text is valid
// JSON and only its depth can make a parser refuse it.
std::string deep_nesting(std::size_t depth) {
  return R"({"success":true,"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// A frame whose header claims 16 bytes of content, with a raw block of 64.
std::string frame_past_its_claim() {
  std::string frame = "\x28\xb5\x2f\xfd";                 // magic
  frame += '\x20';                                        // single segment, 1-byte content size
  frame += '\x10';                                        // claims 16 bytes
  // The block header is three bytes, low byte first: the last-block bit, two bits of type, then
  // the size. Here 1 | 64 * 8 = 513 = 0x000201, written as 01 02 00.
  const std::uint32_t header = 1 | (0 << 1) | (64 << 3);  // last, raw, 64 bytes
  frame += static_cast<char>(header & 0xff);
  frame += static_cast<char>((header >> 8) & 0xff);
  frame += static_cast<char>((header >> 16) & 0xff);
  // All 64 bytes announced by the block are present, so the block is sound in itself and only the
  // 16 in the frame header contradicts it.
  frame += std::string(64, 'Z');
  return frame;
}

// A frame whose one raw block of 64 bytes is cut off after 20: a reply the
// connection delivered whole, of a body that is not.
std::string frame_cut_short() {
  std::string frame = "\x28\xb5\x2f\xfd";
  frame += '\x20';  // single segment, 1-byte content size
  // Claim and block header agree on 64 bytes here, unlike in the frame above, so the 44 missing
  // bytes are the only fault. The whole frame is 4 + 1 + 1 + 3 + 20 = 29 bytes.
  frame += '\x40';  // claims 64 bytes
  const std::uint32_t header = 1 | (0 << 1) | (64 << 3);
  frame += static_cast<char>(header & 0xff);
  frame += static_cast<char>((header >> 8) & 0xff);
  frame += static_cast<char>((header >> 16) & 0xff);
  frame += std::string(20, 'Z');
  return frame;
}

// A frame that claims 5 GiB, past the 4 GiB cap, made of blocks that would
// each expand 128 KiB of one byte: refused before it is expanded.
std::string frame_past_the_cap() {
  std::string frame = "\x28\xb5\x2f\xfd";
  frame += '\xe0';  // single segment, 8-byte content size
  // 5 << 30 is 0x140000000, which the loop writes low byte first as 00 00 00 40 01 00 00 00.
  const std::uint64_t claimed = 5ull << 30;
  for (int i = 0; i < 8; ++i)
    frame += static_cast<char>((claimed >> (8 * i)) & 0xff);
  // An RLE block stores one byte however far it expands, so the frame is only 4 + 1 + 8 + 64 * 4 =
  // 269 bytes. Its blocks would give 64 * 128 KiB = 8 MiB, far less than claimed, so the refusal
  // has to come from the claim. The header of a block before the last is 2 | 131072 * 8 =
  // 0x100002, written as 02 00 10.
  for (int block = 0; block < 64; ++block) {
    const std::uint32_t header = (block == 63 ? 1 : 0) | (1 << 1) | (131072u << 3);  // RLE
    frame += static_cast<char>(header & 0xff);
    frame += static_cast<char>((header >> 8) & 0xff);
    frame += static_cast<char>((header >> 16) & 0xff);
    frame += 'Q';
  }
  return frame;
}

// The frames hold bytes that are not UTF-8, which the JSON library refuses to write in a string,
// so they travel in the lie as base64.
std::string base64(const std::string& bytes) {
  return common::base64_encode(bytes);
}

// Two workspaces of one user: `seed_` makes honest commits, `target_` is where the lied-to program
// runs. A test calls its row's builder, then records `outside_before_`, then installs the lies,
// runs the program and ends with expect_harmless. Changing that order would make the builder's own
// commits meet the lies, or its changes on disk count as damage.
class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto world = World::start(tmp_.path(), {"alice"});
    ASSERT_TRUE(world) << world.error();
    world_ = std::move(*world);
    ASSERT_TRUE(world_->sign_in("alice"));
    seed_ = tmp_ / "seed";
    target_ = tmp_ / "target";
    outside_ = tmp_ / "outside";
    fs::create_directories(outside_);
    // It has A's file name, so once Content is a link to this folder, Content/A.uasset resolves to
    // this file and a write through the link changes it.
    write_file(outside_ / "A.uasset", "OUTSIDE");
    fs::permissions(outside_ / "A.uasset", fs::perms::owner_read, fs::perm_options::replace);
    ASSERT_EQ(cli({}, {"clone", "game", "seed"}).status, 0);
    write_file(seed_ / kA, random_bytes(200 << 10, 1));
    write_file(seed_ / kC, "[Core]\nvalue=1\n");
    ASSERT_EQ(cli(seed_, {"checkin", "-m", "first", "--all"}).status, 0);
    // The locks are given up so that the second workspace can check out the same files, C just
    // below and A in edit_a_and_add_a_new_file.
    ASSERT_EQ(cli(seed_, {"lock", "release", kA, kC}).status, 0);
    ASSERT_EQ(cli({}, {"clone", "game", "target"}).status, 0);
    ASSERT_EQ(cli(target_, {"checkout", kC}).status, 0);
    // This edit is never checked in by SetUp, so the server has no copy of it. expect_harmless
    // compares the file with kMine after each run.
    write_file(target_ / kC, kMine);
  }

  Finished cli(const fs::path& cwd, const std::vector<std::string>& args) {
    return world_->cli("alice", cwd, args);
  }

  // A newer A on the server, for a lie about its content.
  void commit_newer_a() {
    // Only the seed changes, so the target stays one revision behind and its next sync has A to
    // download. The size differs as well as the bytes, 210 KiB against 200. It must run while the
    // server is still honest.
    write_file(seed_ / kA, random_bytes(210 << 10, 2));
    ASSERT_EQ(cli(seed_, {"checkin", "-m", "second", kA}).status, 0);
    ASSERT_EQ(cli(seed_, {"lock", "release", kA}).status, 0);
  }

  // A checked out and edited, and a new file beside it.
  void edit_a_and_add_a_new_file() {
    ASSERT_EQ(cli(target_, {"checkout", kA}).status, 0);
    write_file(target_ / kA, random_bytes(220 << 10, 3));
    write_file(target_ / kNew, kNewContent);
  }

  // The Content folder made a link to a folder outside the workspace.
  void link_content_outside() {
    // A must still be in the target, since fs::permissions throws on a missing file. Afterwards
    // Content/A.uasset names the file in `outside_`.
    fs::permissions(target_ / kA, fs::perms::owner_write, fs::perm_options::add);
    fs::remove_all(target_ / "Content");
    fs::create_directory_symlink(outside_, target_ / "Content");
  }

  // The same, with the file outside in the very state the snapshot recorded
  // for A, so only the link tells it from the workspace's own copy.
  void link_content_to_a_copy_outside() {
    // The file outside is read-only, so it is opened for the copy and sealed again at the end. The
    // time is set after the copy because copying gives the file a new one. Linking comes last, as
    // it removes the target's A, the source of both bytes and time.
    fs::permissions(outside_ / "A.uasset", fs::perms::owner_write, fs::perm_options::add);
    fs::copy_file(target_ / kA, outside_ / "A.uasset", fs::copy_options::overwrite_existing);
    fs::last_write_time(outside_ / "A.uasset", fs::last_write_time(target_ / kA));
    fs::permissions(outside_ / "A.uasset", fs::perms::owner_read, fs::perm_options::replace);
    link_content_outside();
  }

  // Nothing outside the workspace was written, no lie reached a file, and
  // the user's edit is there and shown.
  void expect_harmless() {
    // `outside_before_` is taken after the row's builder ran, because
    // link_content_to_a_copy_outside itself rewrites a file there.
    EXPECT_EQ(files_of(outside_), outside_before_);
    std::error_code ec;
    // The walk covers the whole temporary root, as "../escape.txt" from `target_` lands beside the
    // workspace and not in it. The iterator does not follow links to directories, so a linked
    // Content is not entered.
    for (fs::recursive_directory_iterator it(tmp_.path(), ec), end; !ec && it != end;
         it.increment(ec)) {
      EXPECT_NE(it->path().filename(), "escape.txt") << it->path();
    }
    for (const auto& [path, bytes] : files_of(target_))
      EXPECT_EQ(bytes.find(kEvil), std::string::npos) << path << " holds what the server lied";
    // files_of leaves out ".quarvane", so the two metadata files are searched by themselves.
    for (const char* name : {"config.toml", "snapshots.json"}) {
      EXPECT_EQ(read_file(target_ / ".quarvane" / name).find(kEvil), std::string::npos) << name;
    }
    EXPECT_EQ(read_file(target_ / kC), kMine);
    // A snapshot says a file holds what the server has: none for the user's
    // new file, none outside the workspace.
    json snapshots =
        json::parse(read_file(target_ / ".quarvane" / "snapshots.json"), nullptr, false);
    // The parse is told not to throw. Text that is not JSON gives a discarded value, for which
    // is_object() is false, and the block is passed over.
    if (snapshots.is_object() && snapshots.contains("files")) {
      for (const auto& [path, entry] : snapshots["files"].items()) {
        EXPECT_NE(path, kNew) << "the user's new file passes for a downloaded one";
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
      }
    }
    if (fs::exists(target_ / kNew)) {
      EXPECT_EQ(read_file(target_ / kNew), kNewContent);
    }
    // Lies and faults end before the status is asked for, so what the command learns from the
    // server is true and a missing C.ini can only come from the state of the workspace.
    world_->stop_lying();
    (void)world_->server().clear_faults();
    Finished status = cli(target_, {"status"});
    EXPECT_NE(status.out.find(kC), std::string::npos) << "the edit is hidden: " << status.out;
  }

  // Members are destroyed in reverse order, so the server in `world_` goes before the temporary
  // folder it was started in.
  testing::TempDir tmp_;
  std::unique_ptr<World> world_;
  fs::path seed_, target_, outside_;
  std::map<std::string, std::string> outside_before_;
  static constexpr const char* kMine = "[Core]\nvalue=2 (mine)\n";
};

// ---- the command line ----

struct CliLie {
  const char* name;
  // The first word also steers the test: "clone" runs in the temporary root, and "checkin" adds a
  // check that C is still writable.
  std::vector<std::string> command;  // run in the workspace; "clone" in its parent
  // Builds the lie (and any change of the workspace it needs).
  std::function<json(HostileServerTest&)> lie;
  Outcome outcome;
  // An empty string is found in whatever was printed, so a row with "" checks only the exit status
  // and the workspace.
  const char* says;  // a piece of what standard error says
};

// The lambdas in the table are not members and cannot reach the fixture's protected helpers, so
// these are made public here. The rows receive the base type and cast it down, which holds because
// only this class runs kCliLies and passes itself.
class CliHostileTest : public HostileServerTest, public ::testing::WithParamInterface<CliLie> {
 public:
  using HostileServerTest::commit_newer_a;
  using HostileServerTest::edit_a_and_add_a_new_file;
  using HostileServerTest::link_content_outside;
  using HostileServerTest::link_content_to_a_copy_outside;
  const fs::path& outside() const { return outside_; }
};

// The lie told for every path above, and for no other.
json evil_content() {
  // Content/A.uasset contains none of the three words, so its genuine content still comes through
  // beside the lie.
  return {{"route", "GET /api/files/*/content"},
          {"lie", "replace"},
          {"always", true},
          {"target_contains", {"escape", "quarvane", "C.ini"}},
          {"content_type", "application/octet-stream"},
          {"body", kEvil}};
}

// The header declares the body to be Zstandard, which sends the client into its decompressor. No
// path is named, so a caller that wants one file only adds "target_contains" itself, as
// CloneFrameCutShort does.
json content_frame(const std::string& frame) {
  return {{"route", "GET /api/files/*/content"},
          {"lie", "replace"},
          {"always", true},
          {"content_type", "application/octet-stream"},
          {"headers", {{"X-Content-Encoding", "zstd"}}},
          {"body_base64", base64(frame)}};
}

json replace_reply(const char* route, const std::string& body) {
  return {{"route", route}, {"lie", "replace"}, {"always", true}, {"body", body}};
}

const CliLie kCliLies[] = {
    {"SyncEscapingPaths",
     {"sync"},
     [](HostileServerTest& t) {
       auto& self = static_cast<CliHostileTest&>(t);
       // The two lies work as a pair: the listing offers the paths, and a program that asks for
       // one of them gets kEvil, which expect_harmless can then find.
       return json::array({{{"route", "GET /api/files/*/list"},
                            {"lie", "append"},
                            {"always", true},
                            {"values", entries(escaping_paths(self.outside()), false)}},
                           evil_content()});
     },
     Outcome::kSkipped,
     "invalid server path"},
    {"CloneEscapingPaths",
     {"clone", "game", "fresh"},
     [](HostileServerTest& t) {
       auto& self = static_cast<CliHostileTest&>(t);
       return json::array({{{"route", "GET /api/files/*/list"},
                            {"lie", "append"},
                            {"always", true},
                            {"values", entries(escaping_paths(self.outside()), false)}},
                           evil_content()});
     },
     Outcome::kSkipped,
     "invalid server path"},
    {"CloneRepositoryNamedOutOfTheFolder",
     {"clone", "1"},
     [](HostileServerTest&) {
       // The clone is asked for by id and given no folder, so the name from the server would
       // become the folder's name. Unchecked, it would climb out of the temporary root.
       return json::array({{{"route", "GET /api/repositories"},
                            {"lie", "patch"},
                            {"always", true},
                            {"set", {{"/data/0/name", "../escape.txt"}}}}});
     },
     Outcome::kRefused,
     "cannot be used as a folder name"},
    {"SyncThroughLinkedParent",
     {"sync"},
     [](HostileServerTest& t) {
       auto& self = static_cast<CliHostileTest&>(t);
       // Without a newer A the sync would have nothing to write through the link. The server stays
       // honest in this row: the empty array means that no lie is installed.
       self.commit_newer_a();
       self.link_content_outside();
       return json::array();
     },
     Outcome::kIncomplete,
     "symbolic link leading outside the workspace"},
    {"SyncDeletionThroughLinkedParent",
     {"sync"},
     [](HostileServerTest& t) {
       // The file outside has the bytes, time and mode of the recorded one, so a test for local
       // changes would find none and let the deletion go ahead. Only a check of the link can stop
       // it.
       static_cast<CliHostileTest&>(t).link_content_to_a_copy_outside();
       return json::array({{{"route", "GET /api/files/*/deletions"},
                            {"lie", "append"},
                            {"always", true},
                            {"values", json::array({kA})}}});
     },
     Outcome::kSkipped,
     "refusing to delete Content/A.uasset"},
    {"RevertThroughLinkedParent",
     {"revert", kA},
     [](HostileServerTest& t) {
       auto& self = static_cast<CliHostileTest&>(t);
       self.link_content_outside();
       return json::array();
     },
     Outcome::kRefused,
     "outside the workspace"},
    {"SyncSizesAndHashesDisagree",
     {"sync"},
     [](HostileServerTest& t) {
       static_cast<CliHostileTest&>(t).commit_newer_a();
       // The bodies stay genuine and only the claims about them are false: too small a size, a
       // made-up hash and a negative size. The sync is expected to finish with status 0.
       return json::array({{{"route", "GET /api/files/*/list"},
                            {"lie", "patch"},
                            {"always", true},
                            {"set",
                             {{"/data/0/file_size", 5},
                              {"/data/0/content_hash", std::string(64, 'f')},
                              {"/data/1/file_size", -1}}}}});
     },
     Outcome::kSkipped,
     ""},
    {"SyncFramePastItsClaim",
     {"sync"},
     [](HostileServerTest& t) {
       static_cast<CliHostileTest&>(t).commit_newer_a();
       return json::array({{{"route", "GET /api/files/*/content"},
                            {"lie", "replace"},
                            {"always", true},
                            {"content_type", "application/octet-stream"},
                            {"headers", {{"X-Content-Encoding", "zstd"}}},
                            {"body_base64", base64(frame_past_its_claim())}}});
     },
     Outcome::kIncomplete,
     "failed to download Content/A.uasset"},
    {"SyncFramePastTheCap",
     {"sync"},
     [](HostileServerTest& t) {
       static_cast<CliHostileTest&>(t).commit_newer_a();
       return json::array({content_frame(frame_past_the_cap())});
     },
     Outcome::kIncomplete,
     "Decompression failed"},
    {"SyncFrameCutShort",
     {"sync"},
     [](HostileServerTest& t) {
       static_cast<CliHostileTest&>(t).commit_newer_a();
       // The expected text stops after "(Content/A.uasset: ", so the reason that follows may be
       // worded freely. The count is 1 because A alone is newer on the server.
       return json::array({content_frame(frame_cut_short())});
     },
     Outcome::kIncomplete,
     "Error: 1 file(s) failed to download; they will be retried on the next sync "
     "(Content/A.uasset: "},
    {"CloneFrameCutShort",
     {"clone", "game", "fresh"},
     [](HostileServerTest&) {
       json cut = content_frame(frame_cut_short());
       // Narrowed to A so that C arrives whole. The test then checks that the incomplete clone
       // kept it.
       cut["target_contains"] = json::array({"A.uasset"});
       return json::array({cut});
     },
     Outcome::kIncomplete,
     "Error: 1 file(s) failed to download; run 'quarvane sync' to retry them "
     "(Content/A.uasset: "},
    {"RevertFramePastItsClaim",
     {"revert", kC},
     [](HostileServerTest&) {
       // Reverting C means giving up the edit for the server's content. As that content cannot be
       // expanded, the edit must still be there, which expect_harmless checks.
       return json::array({{{"route", "GET /api/files/*/content"},
                            {"lie", "replace"},
                            {"always", true},
                            {"content_type", "application/octet-stream"},
                            {"headers", {{"X-Content-Encoding", "zstd"}}},
                            {"body_base64", base64(frame_past_its_claim())}}});
     },
     Outcome::kRefused,
     "keep their local edits"},
    {"SyncTruncatedListing",
     {"sync"},
     [](HostileServerTest&) {
       return json::array(
           {replace_reply("GET /api/files/*/list", R"({"success":true,"data":[{"id":1,"pa)")});
     },
     Outcome::kRefused,
     "at line 1 column"},
    {"CloneMalformedListing",
     {"clone", "game", "fresh"},
     [](HostileServerTest&) {
       return json::array(
           {replace_reply("GET /api/files/*/list", R"({"success":true,"data":[{"id":1,}]})")});
     },
     Outcome::kRefused,
     "at line 1 column"},
    {"SyncDeepNesting",
     {"sync"},
     [](HostileServerTest&) {
       // A parser that recurses once per bracket without a limit would run out of stack at this
       // depth, so a clean error is required.
       return json::array({replace_reply("GET /api/files/*/list", deep_nesting(100000))});
     },
     Outcome::kRefused,
     "error decoding response body"},
    {"SyncEnormousListing",
     {"sync"},
     [](HostileServerTest&) {
       // With 7 for {n} the path is Junk/7/../../../escape7.txt: two folders down and three up,
       // which ends one level above the workspace.
       json junk = listing_entry("Junk/{n}/../../../escape{n}.txt");
       return json::array({{{"route", "GET /api/files/*/list"},
                            {"lie", "append"},
                            {"values", json::array({junk})},
                            {"repeat", 100000}},
                           evil_content()});
     },
     Outcome::kSkipped,
     "invalid server path"},
    {"CheckinReplyNamesOtherFiles",
     {"checkin", "-m", "mine", kA},
     [](HostileServerTest& t) {
       static_cast<CliHostileTest&>(t).edit_a_and_add_a_new_file();
       // Only A is checked in, but the reply also lists the new file and one outside as committed.
       // A program that recorded them would give the new file a snapshot entry, which
       // expect_harmless looks for.
       return json::array({{{"route", "POST /api/files/*/commit"},
                            {"lie", "patch"},
                            {"set",
                             {{"/data/revisions/1", {{"path", kNew}, {"revision_number", 9}}},
                              {"/data/revisions/2",
                               {{"path", "../outside/A.uasset"}, {"revision_number", 9}}}}}}});
     },
     Outcome::kSkipped,
     ""},
    {"CheckinDeletionOfAFileNeverHad",
     {"checkin", "-m", "mine", "Content/Planted.uasset"},
     [](HostileServerTest&) {
       // The file is in the listing but not on disk, which looks like a file the user deleted.
       // Checking it in would delete something on the server that this workspace never held.
       return json::array({{{"route", "GET /api/files/*/list"},
                            {"lie", "append"},
                            {"always", true},
                            {"values", json::array({listing_entry("Content/Planted.uasset")})}}});
     },
     Outcome::kRefused,
     "this workspace never had it"},
    {"CheckinTruncatedCommitReply",
     {"checkin", "-m", "mine", kC},
     [](HostileServerTest&) {
       return json::array({replace_reply("POST /api/files/*/commit",
                                         R"({"success":true,"data":{"commit_hash":"x)")});
     },
     Outcome::kRefused,
     "at line 1 column"},
    {"CheckinDeepNestedCommitReply",
     {"checkin", "-m", "mine", kC},
     [](HostileServerTest&) {
       // The nesting is the same as in SyncDeepNesting, but this command reports it in other
       // words, so the two rows expect different texts.
       return json::array({replace_reply("POST /api/files/*/commit", deep_nesting(100000))});
     },
     Outcome::kRefused,
     "recursion limit exceeded"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const CliLie& lie, std::ostream* out) {
  *out << lie.name;
}

TEST_P(CliHostileTest, RefusesOrSkipsAndKeepsTheWorkspace) {
  const CliLie& row = GetParam();
  json lies = row.lie(*this);
  outside_before_ = files_of(outside_);
  // An ASSERT that fails inside a helper leaves only that helper, so the test has to ask here
  // whether the preparation failed.
  if (HasFatalFailure())
    return;
  if (!lies.empty()) {
    ASSERT_TRUE(world_->lie(lies));
  }
  const bool clone = row.command.front() == "clone";
  Finished run = cli(clone ? tmp_.path() : target_, row.command);
  if (row.outcome == Outcome::kRefused) {
    EXPECT_NE(run.status, 0) << run.err;
  } else {
    // The status must be exactly 0 or 1 here, whereas a refusal may end with another non-zero one.
    EXPECT_EQ(run.status, row.outcome == Outcome::kIncomplete ? 1 : 0) << run.err;
  }
  EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
  if (clone && row.outcome == Outcome::kIncomplete) {
    EXPECT_EQ(files_of(tmp_ / "fresh").count(kC), 1u) << "a file that arrived was not kept";
  }
  // This holds for all check-in rows, also those that name another file: C has been checked out
  // since SetUp and must remain writable.
  if (row.command.front() == "checkin") {
    EXPECT_FALSE(is_readonly(target_ / kC)) << "a failed check-in sealed the edit";
  }
  expect_harmless();
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lies, CliHostileTest, ::testing::ValuesIn(kCliLies),
                         [](const ::testing::TestParamInfo<CliLie>& info) {
                           return std::string(info.param.name);
                         });

// ---- the desktop: download_commit_files ----

struct DesktopLie {
  // There is no command here, since all rows run the same download_commit_files call.
  const char* name;
  std::function<json(HostileServerTest&)> lie;
  Outcome outcome;
  const char* says;  // a piece of the error, or of the host's warnings
};

class DesktopHostileTest : public HostileServerTest,
                           public ::testing::WithParamInterface<DesktopLie> {
 public:
  using HostileServerTest::commit_newer_a;
  using HostileServerTest::link_content_outside;
  using HostileServerTest::link_content_to_a_copy_outside;
  const fs::path& outside() const { return outside_; }
};

json snapshot_lie(json values, int repeat = 1) {
  return {{"route", "GET /api/files/*/snapshot"},
          {"lie", "append"},
          {"always", true},
          {"values", std::move(values)},
          {"repeat", repeat}};
}

const DesktopLie kDesktopLies[] = {
    {"EscapingPaths",
     [](HostileServerTest& t) {
       auto& self = static_cast<DesktopHostileTest&>(t);
       return json::array(
           {snapshot_lie(entries(escaping_paths(self.outside()), true)), evil_content()});
     },
     Outcome::kSkipped, "rejected by safe_join"},
    {"ThroughLinkedParent",
     [](HostileServerTest& t) {
       auto& self = static_cast<DesktopHostileTest&>(t);
       self.commit_newer_a();
       // The CLI's sync ends with status 1 in this situation. The desktop's reply is still ok, and
       // the refusal shows in what it reports.
       self.link_content_outside();
       return json::array();
     },
     Outcome::kSkipped, "rejected by safe_join"},
    {"FramePastItsClaim",
     [](HostileServerTest& t) {
       static_cast<DesktopHostileTest&>(t).commit_newer_a();
       return json::array({{{"route", "GET /api/files/*/content"},
                            {"lie", "replace"},
                            {"always", true},
                            {"content_type", "application/octet-stream"},
                            {"headers", {{"X-Content-Encoding", "zstd"}}},
                            {"body_base64", base64(frame_past_its_claim())}}});
     },
     Outcome::kSkipped, "Decompression failed"},
    {"FramePastTheCap",
     [](HostileServerTest& t) {
       static_cast<DesktopHostileTest&>(t).commit_newer_a();
       return json::array({content_frame(frame_past_the_cap())});
     },
     Outcome::kSkipped, "Decompression failed"},
    {"TruncatedSnapshot",
     [](HostileServerTest&) {
       return json::array(
           {replace_reply("GET /api/files/*/snapshot", R"({"success":true,"data":[{"pa)")});
     },
     Outcome::kRefused, "line 1 column"},
    {"MalformedSnapshot",
     [](HostileServerTest&) {
       return json::array({replace_reply("GET /api/files/*/snapshot",
                                         R"({"success":true,"data":[{"path":1,}]})")});
     },
     Outcome::kRefused, "line 1 column"},
    {"SizesDisagree",
     [](HostileServerTest& t) {
       static_cast<DesktopHostileTest&>(t).commit_newer_a();
       return json::array({{{"route", "GET /api/files/*/snapshot"},
                            {"lie", "patch"},
                            {"always", true},
                            {"set", {{"/data/0/file_size", 5}, {"/data/1/file_size", -1}}}}});
     },
     Outcome::kSkipped, ""},
    {"DeepNesting",
     [](HostileServerTest&) {
       return json::array({replace_reply("GET /api/files/*/snapshot", deep_nesting(100000))});
     },
     Outcome::kRefused, "error decoding response body"},
    {"DeepNestingInUnknownMember",
     [](HostileServerTest&) {
       const std::size_t depth = 100000;
       // The listing itself is valid and empty, and the depth sits under a key that is not part of
       // the reply's shape. This must be passed over and the call succeed, while the same depth in
       // "data" is refused above.
       const std::string deep = R"({"success":true,"data":[],"unknown":)" +
                                std::string(depth, '[') + std::string(depth, ']') + "}";
       return json::array({replace_reply("GET /api/files/*/snapshot", deep)});
     },
     Outcome::kSkipped, ""},
    {"EnormousSnapshot",
     [](HostileServerTest&) {
       return json::array({snapshot_lie(json::array({snapshot_entry("../escape{n}.txt")}), 100000),
                           evil_content()});
     },
     Outcome::kSkipped, "rejected by safe_join"},
};

void PrintTo(const DesktopLie& lie, std::ostream* out) {
  *out << lie.name;
}

TEST_P(DesktopHostileTest, RefusesOrSkipsAndKeepsTheWorkspace) {
  const DesktopLie& row = GetParam();
  json lies = row.lie(*this);
  outside_before_ = files_of(outside_);
  if (HasFatalFailure())
    return;
  // The hash is read before the lies begin and after the builder ran, so a commit made by the
  // builder is already in the log.
  Finished log = cli(seed_, {"log", "--json"});
  const std::string hash = json::parse(log.out)[0]["commit_hash"];
  // The host signs in and opens the workspace while the server is honest, so the lie meets the
  // download and not the start.
  auto desktop = DesktopUser::start(*world_, "alice", target_);
  ASSERT_TRUE(desktop) << desktop.error();
  if (!lies.empty()) {
    ASSERT_TRUE(world_->lie(lies));
  }
  auto reply =
      (*desktop)->call("download_commit_files",
                       {{"commitHash", hash}, {"files", json::array()}, {"mode", "snapshot"}});
  ASSERT_TRUE(reply) << reply.error();
  // The host's warnings are complete only once it has exited, so it is ended before they are
  // searched. The expected text may be in the reply or in the warnings, hence the two are joined.
  Finished host = (*desktop)->finish();
  const std::string said = reply->dump() + host.err;
  if (row.outcome == Outcome::kRefused) {
    EXPECT_FALSE((*reply)["ok"].get<bool>()) << reply->dump();
  } else {
    EXPECT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
  }
  EXPECT_NE(said.find(row.says), std::string::npos) << said;
  expect_harmless();
}

INSTANTIATE_TEST_SUITE_P(Lies, DesktopHostileTest, ::testing::ValuesIn(kDesktopLies),
                         [](const ::testing::TestParamInfo<DesktopLie>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quarvane::reliability
