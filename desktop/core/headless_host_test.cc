/*
 * Drives the headless host from end to end: request lines go in through a string stream,
 * run_headless passes them through a command table on a runtime's threads, and the output lines
 * are compared with exact JSON text. Replies and events of different calls may interleave, so the
 * tests gather lines in sets or maps and demand an order only where one is promised. Two small
 * commands, progress and burst, are added to the real table to emit events. The last test leaves
 * the host out and checks what building the state does with a saved configuration.
 */
#include "desktop/core/headless_host.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app/startup.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

// Emits one event and then succeeds, so a test can see an event and a reply come from the same
// call. The result of the emit is dropped because the test reads the output itself.
asio::awaitable<CommandResult<void>> progress(CommandContext ctx) {
  (void)emit_phase_progress(*ctx.events, kBinariesUploadProgress, {"scanning", 1, 2});
  co_return CommandResult<void>{};
}

TEST(HeadlessHostTest, RunsRequestsThroughTheDispatcherAndPrintsRepliesAndEvents) {
  testing::TempDir tmp;
  Runtime runtime(2, 1);
  CommandTable table = build_command_table();
  table.add("emit_progress", progress);
  // Six of the seven input lines hold text and the empty one gets no answer; with the one event
  // from emit_progress that makes seven output lines. The ids are a number, a string and an array,
  // since each must come back as it was sent. The line whose `cmd` is a number is answered with a
  // null id, although it carries the id 4.
  std::istringstream in(
      "{\"id\":1,\"cmd\":\"cancel_upload\"}\n"
      "\n"
      "{\"id\":\"two\",\"cmd\":\"Cancel_upload\",\"args\":{}}\n"
      "not json\n"
      "{\"id\":3,\"cmd\":\"emit_progress\",\"args\":{}}\n"
      "{\"id\":4,\"cmd\":5}\n"
      "{\"id\":[5,\"e\"],\"cmd\":\"activate_account\",\"args\":{\"key\":7}}\n");
  std::ostringstream out;
  auto state = build_app_state({tmp.path() / "config", false});
  run_headless(in, out, std::move(table), state, runtime);

  // A multiset, because the refusal with the null id is expected twice and a plain set would hide
  // the loss of one. Order is not compared, as the calls may finish in a different order than they
  // were read.
  std::multiset<std::string> lines;
  std::istringstream read(out.str());
  for (std::string line; std::getline(read, line);)
    lines.insert(line);
  EXPECT_EQ(
      lines,
      (std::multiset<std::string>{
          R"({"id":1,"ok":true,"result":null})",
          R"({"id":"two","ok":false,"error":"Command Cancel_upload not found"})",
          R"({"id":null,"ok":false,"error":"invalid request: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}"})",
          R"({"id":null,"ok":false,"error":"invalid request: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}"})",
          R"({"event":"binaries-upload-progress","payload":{"phase":"scanning","current":1,"total":2}})",
          R"({"id":3,"ok":true,"result":null})",
          R"({"id":[5,"e"],"ok":false,"error":"invalid args `key` for command `activate_account`: invalid type: integer `7`, expected a string"})",
      }));
  // Shows that the first request ran and did not merely get a reply: the flag is read from the
  // same state object the host was given.
  EXPECT_TRUE(state->unlocked().upload_cancel->load());
}

// Many events from two pipes' worth of threads, of two names, then the
// reply: each thread's events in its order, none lost or cut, the reply
// after every event the command emitted before it.
asio::awaitable<CommandResult<void>> burst(CommandContext ctx) {
  std::vector<std::thread> threads;
  for (std::string stream : {"stdout", "stderr"}) {
    // The sink pointer and the stream name are captured by value, because the loop variable may be
    // gone while the thread still runs.
    threads.emplace_back([events = ctx.events, stream] {
      for (int i = 0; i < 20'000; ++i) {
        // True at 999, 1999 and so on up to 19999, which gives 20 progress events per stream, each
        // sent just before the output line of the same number.
        if (i % 1000 == 999)
          (void)emit_phase_progress(*events, kBinariesUploadProgress,
                                    {stream, static_cast<std::uint64_t>(i), 0});
        (void)emit_ue_build_output(*events, {stream, std::to_string(i)});
      }
    });
  }
  // Both threads must end before the exit event is emitted, or it could overtake their last lines.
  // Destroying a std::thread that was not joined would also terminate the program.
  for (std::thread& t : threads)
    t.join();
  (void)emit_ue_build_output(*ctx.events, {"exit", "0"});
  co_return CommandResult<void>{};
}

TEST(HeadlessHostTest, ABurstOfEventsComesWholeInOrderAndBeforeTheReply) {
  testing::TempDir tmp;
  Runtime runtime(2, 1);
  CommandTable table = build_command_table();
  table.add("burst", burst);
  std::istringstream in("{\"id\":1,\"cmd\":\"burst\"}\n");
  std::ostringstream out;
  run_headless(in, out, std::move(table), build_app_state({tmp.path() / "config", false}), runtime);

  std::map<std::string, int> next_line, next_progress;
  bool exited = false, replied = false;
  std::istringstream read(out.str());
  for (std::string line; std::getline(read, line);) {
    // The reply has to be the last line of all, so a single event written after it fails here.
    ASSERT_FALSE(replied) << "after the reply: " << line;
    nlohmann::json value = nlohmann::json::parse(line);
    if (value.contains("id")) {
      EXPECT_EQ(line, R"({"id":1,"ok":true,"result":null})");
      replied = true;
      continue;
    }
    ASSERT_FALSE(exited) << line;
    const nlohmann::json& payload = value["payload"];
    if (value["event"] == "binaries-upload-progress") {
      std::string stream = payload["phase"];
      // With k progress events already seen for this stream, the next one must carry k * 1000 +
      // 999: 999 for the first, 1999 for the second.
      EXPECT_EQ(payload["current"], next_progress[stream] * 1000 + 999) << line;
      EXPECT_EQ(next_line[stream], payload["current"].get<int>()) << line;
      ++next_progress[stream];
      continue;
    }
    ASSERT_EQ(value["event"], "ue-build-output");
    std::string stream = payload["stream"];
    // The exit line is kept out of next_line, so the comparison at the end sees just the two
    // threads' streams.
    if (stream == "exit") {
      exited = true;
      continue;
    }
    // The counter starts at 0 when a stream is first met and moves on by one per line, so a lost,
    // doubled or swapped line fails at once.
    ASSERT_EQ(payload["data"], std::to_string(next_line[stream]++)) << line;
  }
  EXPECT_TRUE(exited);
  EXPECT_TRUE(replied);
  EXPECT_EQ(next_line, (std::map<std::string, int>{{"stderr", 20'000}, {"stdout", 20'000}}));
  EXPECT_EQ(next_progress, (std::map<std::string, int>{{"stderr", 20}, {"stdout", 20}}));
}

TEST(HeadlessHostTest, ACallThatRepeatsAKeyOrMissesASettingIsRefused) {
  testing::TempDir tmp;
  Runtime runtime(2, 1);
  const std::string refused = "invalid args `settings` for command `save_settings`: ";
  // Each pair holds the arguments and the refusal awaited, empty for success. In the array form
  // the theme is the third element and the parallel uploads the seventh, so the last case sets
  // "amber" and 7 and passes null for the rest.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"settings":{"theme":"a","theme":"b"}})", refused + "duplicate field `theme`"},
      {R"({"settings":{"theme":"a"},"settings":{"theme":"b"}})",
       refused + "duplicate field `settings`"},
      {R"({"settings":[null,null,"amber"]})",
       refused + "invalid length 3, expected struct SettingsUpdate with 7 elements"},
      {R"({"settings":[null,null,"amber",null,null,null,null,null]})",
       refused + "invalid length 8, expected struct SettingsUpdate with 7 elements"},
      {R"({"settings":[null,null,"amber",null,null,null,7]})", ""},
  };
  std::string input;
  std::set<std::string> expected;
  int id = 0;
  for (const auto& [args, error] : cases) {
    ++id;
    input += R"({"id":)" + std::to_string(id) + R"(,"cmd":"save_settings","args":)" + args + "}\n";
    expected.insert(R"({"id":)" + std::to_string(id) +
                    (error.empty() ? R"(,"ok":true,"result":null})"
                                   : R"(,"ok":false,"error":")" + error + "\"}"));
  }
  // Repeated in the call's own envelope: no call to answer by its id.
  input += R"({"id":9,"id":10,"cmd":"cancel_upload"})"
           "\n";
  expected.insert(
      R"({"id":null,"ok":false,"error":"invalid request: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}"})");
  std::istringstream in(input);
  std::ostringstream out;
  auto state = build_app_state({tmp.path() / "config", false});
  run_headless(in, out, build_command_table(), state, runtime);

  std::set<std::string> lines;
  std::istringstream read(out.str());
  for (std::string line; std::getline(read, line);)
    lines.insert(line);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(state->unlocked().config.theme, "amber");
  // The 7 appears only in the accepted call, so it proves that this call took effect, while
  // "amber" also occurs in two refused ones.
  EXPECT_EQ(state->unlocked().config.parallel_uploads, 7u);
  // The call with two ids was a cancel_upload; the flag is still false, so it was refused without
  // being run.
  EXPECT_FALSE(state->unlocked().upload_cancel->load());
}

// The replies come from the runtime's threads while the reading goes on. An
// input tied to the output, as standard input is to standard output, must not
// make the reading flush a file's buffer behind the writer's back.
TEST(HeadlessHostTest, ManyQuickCallsGiveEveryReplyOnceAndWhole) {
  testing::TempDir tmp;
  Runtime runtime(4, 1);
  constexpr int kCalls = 2000;
  std::string input;
  for (int id = 0; id < kCalls; ++id)
    input += R"({"id":)" + std::to_string(id) + R"(,"cmd":"cancel_upload"})" + "\n";
  std::istringstream in(input);
  const std::filesystem::path written = tmp.path() / "out";
  {
    // The enclosing block ends the stream's life before the file is read back, so whatever is
    // still in its buffer reaches the file first.
    std::ofstream out(written);
    in.tie(&out);
    auto state = build_app_state({tmp.path() / "config", false});
    run_headless(in, out, build_command_table(), state, runtime);
  }
  std::map<std::string, int> seen;
  std::ifstream read(written);
  for (std::string line; std::getline(read, line);)
    ++seen[line];
  // Each line that is not one reply written once, with how often it came.
  std::map<std::string, int> wrong;
  for (int id = 0; id < kCalls; ++id) {
    const std::string reply = R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":null})";
    auto found = seen.find(reply);
    if (found == seen.end())
      wrong[reply] = 0;
    else if (found->second != 1)
      wrong[reply] = found->second;
    // What stays in `seen` after the loop matches no awaited reply, such as a line cut short or
    // two run together, and is added to `wrong` below.
    if (found != seen.end())
      seen.erase(found);
  }
  wrong.insert(seen.begin(), seen.end());
  EXPECT_EQ(wrong, (std::map<std::string, int>{}));
}

TEST(StartupTest, RemembersWorkspacesGetAnIdentityOnceAndLegacyPinsReachTheTrustStore) {
  testing::TempDir tmp;
  auto dir = tmp.path() / "config";
  AppConfig config = AppConfig::defaults();
  config.default_server_url = "https://vault";
  config.default_username = "bob";  // the workspaces live in bob's own file
  Repository repo;
  repo.id = "r";
  repo.name = "Game";
  repo.server_url = "https://vault";
  repo.local_path = "/w";
  // Saved without a workspace id, so the first start has to supply one.
  config.recent_repositories = {repo};
  config.pinned_fingerprints = {{"vault", "aa"}};
  ASSERT_TRUE(save_app_config_in(dir, config));

  auto first = build_app_state({dir, false});
  const auto& s = first->unlocked();
  ASSERT_EQ(s.recent_repos.size(), 1u);
  EXPECT_EQ(s.recent_repos[0].workspace_id.size(), 36u);
  EXPECT_EQ(s.recent_repos[0].workspace_name, "Game");
  // The pin was given only in the configuration, so finding it here shows that the start carried
  // it over.
  EXPECT_EQ(s.pin_store->pin_of("vault"), "aa");
  EXPECT_TRUE(std::filesystem::exists(dir / "trusted_servers.toml"));

  // A second start from the same folder acts as a restart. Equal ids mean that the first start
  // stored the one it made, since a newly made id would differ.
  auto second = build_app_state({dir, false});
  EXPECT_EQ(second->unlocked().recent_repos[0].workspace_id, s.recent_repos[0].workspace_id);
}

}  // namespace
}  // namespace quarvane::desktop
