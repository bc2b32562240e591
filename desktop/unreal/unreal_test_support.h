// Test fixtures of the Unreal side: a fixture engine whose tools are shell
// scripts at the engine's own paths, told by a small file what to do; a
// workspace with a project; a fake registry; an event sink that waits for
// a line; the records logged during a test; and calls through the dispatcher.
#ifndef QUARVANE_DESKTOP_UNREAL_UNREAL_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_UNREAL_UNREAL_TEST_SUPPORT_H_

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/runtime.h"
#include "desktop/unreal/unreal_commands.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace quarvane::desktop::unreal_test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// An engine root: Engine/Build/BatchFiles and Engine/Binaries/Win64, a
// Build.version, and Build.bat, RunUAT.bat and UnrealEditor.exe as one shell
// script that records its arguments (NUL-separated, in argv-{tool}) and then
// runs the fragment in `behaviour`.
class FixtureEngine {
 public:
  explicit FixtureEngine(fs::path root, std::string_view version = "5.3") : root_(std::move(root)) {
    auto dot = version.find('.');
    write_text(root_ / "Engine/Build/Build.version",
               "{\"MajorVersion\": " + std::string(version.substr(0, dot)) +
                   ", \"MinorVersion\": " + std::string(version.substr(dot + 1)) + "}");
    for (const fs::path& tool : {batch_files() / "Build.bat", batch_files() / "RunUAT.bat",
                                 root_ / "Engine/Binaries/Win64/UnrealEditor.exe"}) {
      write_text(tool, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + root_.string() +
                           "/argv-'\"$(basename \"$0\")\"\n. '" + behaviour_path().string() +
                           "'\n");
      fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    behave("");
  }

  const fs::path& root() const { return root_; }
  fs::path batch_files() const { return root_ / "Engine/Build/BatchFiles"; }
  fs::path behaviour_path() const { return root_ / "behaviour"; }
  // A shell fragment the tools run after recording their arguments.
  void behave(std::string_view fragment) const { write_text(behaviour_path(), fragment); }

  // The arguments the tool was last started with.
  std::vector<std::string> argv_of(std::string_view tool) const {
    std::string bytes = read_text(root_ / ("argv-" + std::string(tool)));
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') {
        args.push_back(bytes.substr(start, i - start));
        start = i + 1;
      }
    }
    return args;
  }
  bool ran(std::string_view tool) const {
    return fs::exists(root_ / ("argv-" + std::string(tool)));
  }

 private:
  fs::path root_;
};

// Whether the process is gone (or only a zombie waiting for its reaper).
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0)
    return true;
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Waits until the process has ended (it need not be this process's child):
// on its process descriptor, which is ready once it has exited.
inline void wait_until_gone(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0)
    return;  // already reaped
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// The registry of a machine with the given values.
class FakeRegistry final : public EngineRegistry {
 public:
  std::map<std::tuple<RegistryHive, std::string, std::string>, std::string> values;
  std::optional<std::string> read_string(RegistryHive hive, std::string_view key,
                                         std::string_view value) const override {
    auto it = values.find({hive, std::string(key), std::string(value)});
    if (it == values.end())
      return std::nullopt;
    return it->second;
  }
};

struct Event {
  std::string stream;
  std::string data;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << e.stream << ":" << nlohmann::json(e.data).dump();
}

// Keeps every "ue-build-output" event; a test waits for the one it needs.
class LineSink final : public EventSink {
 public:
  EmitResult emit(std::string_view event, std::string payload_json) override {
    auto payload = nlohmann::json::parse(payload_json);
    std::lock_guard lock(mu_);
    names_.emplace_back(event);
    events_.push_back({payload["stream"].get<std::string>(), payload["data"].get<std::string>()});
    changed_.notify_all();
    return {};
  }
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    return names_;
  }
  // Waits until `count` events equal to `e` have arrived.
  void wait_for(const Event& e, std::size_t count = 1) {
    std::unique_lock lock(mu_);
    changed_.wait(
        lock, [&] { return static_cast<std::size_t>(std::ranges::count(events_, e)) >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::vector<Event> events_;
};

// The Unreal commands behind a dispatcher, with a workspace folder, a fake
// registry and a recording sink.
class UnrealCommandTest : public ::testing::Test {
 public:
  // Whether a warning (or error) logged during the test holds `fragment`.
  bool warned(std::string_view fragment) const {
    return log_.contains(fragment, log::Level::kWarn);
  }

  void SetUp() override { build(); }

  void build() {
    UnrealServices services;
    services.registry = registry_;
    services.getenv = [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    services.drain_limit = drain_limit_;
    CommandTable table;
    register_unreal_commands(table, services);
    dispatcher_ =
        std::make_unique<Dispatcher>(std::move(table), CommandContext{state_, events_, &runtime_});
  }

  void open_workspace(const std::string& workspace_id = "ws-1") {
    Repository repo;
    repo.workspace_id = workspace_id;
    repo.local_path = workspace_.path().string();
    state_->unlocked().current_repo = repo;
  }

  // The workspace's project file (created with `json`) and its recorded engine.
  fs::path write_project(std::string_view json, const std::string& rel = "Game.uproject") {
    fs::path path = workspace_.path() / rel;
    write_text(path, json);
    return path;
  }
  void record_engine(const fs::path& root, std::string_view association = "") {
    write_text(config_path(), "[unreal]\nengine_path = \"" + root.string() +
                                  "\"\nengine_association = \"" + std::string(association) +
                                  "\"\n");
  }
  fs::path config_path() const { return workspace_.path() / ".quarvane/config.toml"; }

  // Starts a call; the future holds its answer.
  std::future<IpcReply> start(std::string name,
                              const nlohmann::json& args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    std::future<IpcReply> answer = promise->get_future();
    dispatcher_->dispatch(IpcCall{std::move(name), args.dump(), ReplyHandle([promise](IpcReply r) {
                                    promise->set_value(std::move(r));
                                  })});
    return answer;
  }
  IpcReply call(std::string name, const nlohmann::json& args = nlohmann::json::object()) {
    return start(std::move(name), args).get();
  }
  static nlohmann::json body(const IpcReply& reply) { return nlohmann::json::parse(reply.body); }

  quarvane::testing::LogCapture log_;  // first made, last gone: it sees the runtime to its end
  Runtime runtime_{4, 4};
  testing::TempDir workspace_;
  testing::TempDir engines_;
  std::shared_ptr<FakeRegistry> registry_ = std::make_shared<FakeRegistry>();
  std::map<std::string, std::string> env_;
  std::chrono::milliseconds drain_limit_{5000};
  SharedAppState state_ = make_shared_state(AppState::from_config(AppConfig::defaults()));
  std::shared_ptr<LineSink> events_ = std::make_shared<LineSink>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace quarvane::desktop::unreal_test

#endif  // QUARVANE_DESKTOP_UNREAL_UNREAL_TEST_SUPPORT_H_
