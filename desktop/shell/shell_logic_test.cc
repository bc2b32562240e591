// The window layer's parts that need no display: tray handlers, the open
// pattern, the application context, the context thread and the
// single-instance hand-over.
#include <pthread.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app/desktop_app.h"
#include "desktop/core/events.h"
#include "desktop/shell/app_context.h"
#include "desktop/shell/event_delivery.h"
#include "desktop/shell/ipc_channel.h"
#include "desktop/shell/shell_open.h"
#include "desktop/shell/single_instance.h"
#include "desktop/shell/tray.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

// Counts window shows and keeps exit codes in place of real actions. The callbacks hold this
// object's address, so it must outlive the TrayActions it hands out.
struct Recorder {
  int shown = 0;
  std::vector<int> exits;
  TrayActions actions() {
    return {[this] { ++shown; },
            [this](int code) {
              exits.push_back(code);
            }};
  }
};

TEST(TrayTest, MenuItemsAndTooltip) {
  ASSERT_EQ(std::size(kTrayMenu), 2u);
  EXPECT_EQ(kTrayMenu[0].id, "show");
  EXPECT_EQ(kTrayMenu[0].text, "Afficher");
  EXPECT_EQ(kTrayMenu[1].id, "quit");
  EXPECT_EQ(kTrayMenu[1].text, "Quitter");
  EXPECT_EQ(kTrayTooltip, "Quarvane");
}

TEST(TrayTest, MenuHandlerActsOnExactIds) {
  Recorder r;
  handle_tray_menu("show", r.actions());
  EXPECT_EQ(r.shown, 1);
  handle_tray_menu("quit", r.actions());
  EXPECT_EQ(r.exits, std::vector<int>{0});
  // Other case, a trailing space, empty text and an unknown id all miss, so both tallies must stay
  // at one.
  for (const char* other : {"Show", "quit ", "", "hide"})
    handle_tray_menu(other, r.actions());
  EXPECT_EQ(r.shown, 1);
  EXPECT_EQ(r.exits.size(), 1u);
}

TEST(TrayTest, OnlyALeftReleaseShowsTheWindow) {
  Recorder r;
  // A press alone does nothing, and neither does releasing another button; only the last call fits
  // in both button and state.
  handle_tray_click(MouseButton::kLeft, ButtonState::kDown, r.actions());
  handle_tray_click(MouseButton::kRight, ButtonState::kUp, r.actions());
  handle_tray_click(MouseButton::kMiddle, ButtonState::kUp, r.actions());
  EXPECT_EQ(r.shown, 0);
  handle_tray_click(MouseButton::kLeft, ButtonState::kUp, r.actions());
  EXPECT_EQ(r.shown, 1);
  EXPECT_TRUE(r.exits.empty());
}

TEST(ShellOpenTest, AcceptsMailTelephoneAndWebAddressesOnly) {
  for (const char* ok : {"https://quarvane.com/docs", "http://localhost:8080",
                         "mailto:team@example.com", "tel:0123456789", "https://ab"}) {
    EXPECT_TRUE(is_allowed_open_target(ok)) << ok;
  }
  for (const char* refused :
       {"file:///etc/passwd", "/home/user/project", "https://a", "https://", "ftp://host/x",
        "javascript:alert(1)", "HTTPS://host/x", "mailto:", " https://host"}) {
    EXPECT_FALSE(is_allowed_open_target(refused)) << refused;
  }
  // The check refuses this before any launch, so the test starts no program.
  auto refused = shell_open("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("failed regex validation"), std::string::npos);
}

TEST(AppContextTest, ConfigurationConstants) {
  AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.title, "Quarvane");
  EXPECT_EQ(context.main_window.width, 1200);
  EXPECT_EQ(context.main_window.height, 800);
  EXPECT_EQ(context.main_window.min_width, 800);
  EXPECT_EQ(context.main_window.min_height, 600);
  // 32 by 32 pixels at four bytes each. Alpha is the fourth byte, so index 3 belongs to the
  // top-left pixel, and (16 * 32 + 16) * 4 + 3 = 2115 to row 16, column 16.
  EXPECT_EQ(context.icon_rgba.size(), 4096u);
  EXPECT_EQ(context.icon_rgba[3], 0);                         // rounded corner: clear
  EXPECT_EQ(context.icon_rgba[(16 * 32 + 16) * 4 + 3], 255);  // centre: opaque
  EXPECT_EQ(kUpdaterPublicKey.size(), 152u);
  EXPECT_TRUE(kUpdaterEndpoint.ends_with("/downloads/client/latest.json"));
  EXPECT_TRUE(kUpdaterEndpoint.starts_with("https://"));
  EXPECT_EQ(kAppVersion, "1.6.86");
  EXPECT_EQ(kAppIdentifier, "com.quarvane.desktop");
}

TEST(StartupTest, ContextIsBuiltOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto context = build_context_on_big_stack([&] {
    // Read inside the callback because pthread_self here names the thread that runs the build;
    // asked outside, it would give the test thread's stack.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context(embedded_asset_table());
  });
  ASSERT_TRUE(context);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context->main_window.label, "main");
}

// Gives each test a runtime folder of its own, so that the socket path does not meet that of an
// instance running in the real session.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setenv may invalidate the pointer from getenv, so the old value is copied first. An empty
    // optional means the variable was unset, which TearDown restores with unsetenv rather than an
    // empty value.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old)
      old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  testing::TempDir dir_;
  std::optional<std::string> old_;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverToTheFirst) {
  EXPECT_EQ(single_instance_socket_path("com.quarvane.desktop"),
            dir_.path() / "com.quarvane.desktop.sock");
  SingleInstance first = SingleInstance::acquire("com.quarvane.desktop", {"quarvane-desktop"}, "/");
  ASSERT_EQ(first.role(), SingleInstance::Role::kPrimary);
  std::vector<std::string> handovers;
  // This puts the socket on the GLib loop, but nothing is accepted until the loop runs below. The
  // second start can finish before that, since the kernel queues its connection and bytes.
  first.listen([&](std::string line) { handovers.push_back(std::move(line)); });

  // Arguments are bytes: one that is not UTF-8 still reaches the first instance.
  SingleInstance second = SingleInstance::acquire(
      "com.quarvane.desktop", {"quarvane-desktop", "--x", "Maps/\xff.umap"}, "/tmp");
  EXPECT_EQ(second.role(), SingleInstance::Role::kSecondary);
  // The handover is on the socket already; each blocking iteration waits for
  // an event of the loop itself.
  while (handovers.empty())
    g_main_context_iteration(nullptr, TRUE);
  ASSERT_EQ(handovers.size(), 1u);
  EXPECT_NE(handovers[0].find("\"--x\""), std::string::npos);
  EXPECT_NE(handovers[0].find("\"/tmp\""), std::string::npos);
  // The byte FF became U+FFFD, written EF BF BD, which keeps the line valid UTF-8.
  EXPECT_NE(handovers[0].find("\"Maps/\xEF\xBF\xBD.umap\""), std::string::npos);
}

TEST_F(SingleInstanceTest, StaleSocketIsTakenOver) {
  { SingleInstance gone = SingleInstance::acquire("com.quarvane.desktop", {}, "/"); }
  // A socket file whose owner died (left behind, nobody listening).
  std::ofstream(dir_.path() / "com.quarvane.desktop.sock") << "";
  // connect fails on the ordinary file, so acquire removes it and binds a new socket in its place.
  SingleInstance next = SingleInstance::acquire("com.quarvane.desktop", {}, "/");
  EXPECT_EQ(next.role(), SingleInstance::Role::kPrimary);
}

// The prefix must match in case and be followed by digits alone. 99999999999 is over 4294967295,
// the largest 32-bit value, and is refused rather than wrapped.
TEST(IpcChannelTest, OnlyAChannelReferenceNamesAChannel) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {"__CHANNEL__:7", 7u},
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:7x", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__channel__:7", std::nullopt},
      {"__CHANNEL__:99999999999", std::nullopt},
      {"7", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_channel_ref(c.text), c.id) << c.text;
  // Its messages travel as an event the host may emit.
  EXPECT_EQ(channel_event_name(12), "__CHANNEL__:12");
  EXPECT_TRUE(is_valid_event_name(channel_event_name(12)));
}

// The call the page's bridge receives, read back: the secret, then every
// event of the batch as [name, payload], in order.
TEST(EventDeliveryTest, OneScriptCarriesEveryEventOfTheBatchInOrder) {
  EventBatch batch(64);
  std::vector<std::pair<std::string, std::string>> sent;
  for (int i = 0; i < 40; ++i) {
    // i = 0, 5, ..., 35 give 8 progress events, the other 32 are output lines. These carry escaped
    // quotes and U+2028, which older JavaScript reads as a line end inside a string literal.
    std::string name = i % 5 == 0 ? "publish-build-progress" : "ue-build-output";
    std::string payload = i % 5 == 0 ? R"({"phase":"hashing","n":)" + std::to_string(i) + "}"
                                     : R"({"stream":"stderr","data":"a \"quoted\" line )" +
                                           std::to_string(i) + "\u2028\"}";
    sent.emplace_back(name, payload);
    batch.push(name, payload);
  }
  batch.push("fs-changed", "null");
  sent.emplace_back("fs-changed", "null");
  batch.push("ue-build-output", R"({"stream":"exit","data":"0"})");
  sent.emplace_back("ue-build-output", R"({"stream":"exit","data":"0"})");

  // The && lets the script do nothing on a page where the function is not defined.
  const std::string head = "window.__QUARVANE_EVENTS__ && window.__QUARVANE_EVENTS__(";
  std::vector<std::pair<std::string, std::string>> received;
  int scripts = 0;
  // Takes at least once and goes on while the batch reports more. The 42 events must spread over
  // more than 10 scripts, so order across scripts is tested too.
  for (bool more = true; more;) {
    EventBatch::Taken taken = batch.take();
    more = taken.more;
    std::string script = event_delivery_script("0a1b", taken.events);
    ++scripts;
    ASSERT_TRUE(script.starts_with(head) && script.ends_with(");")) << script;
    // Drops the head and the closing two characters and puts the arguments in brackets, so f(a, b)
    // parses as the JSON array [a, b].
    nlohmann::json call = nlohmann::json::parse(
        "[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0], "0a1b");
    for (const nlohmann::json& event : call[1])
      received.emplace_back(event[0].get<std::string>(), event[1].dump());
  }
  EXPECT_GT(scripts, 10);
  ASSERT_EQ(received.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].first, sent[i].first) << i;
    // Both sides have been through parse and dump, so escaping the same value in another way does
    // not count as a difference.
    EXPECT_EQ(received[i].second, nlohmann::json::parse(sent[i].second).dump()) << i;
  }
}

}  // namespace
}  // namespace quarvane::desktop
