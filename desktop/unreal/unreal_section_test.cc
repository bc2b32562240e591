/*
 * Checks the readers and the writer of the [unreal] table against real files in temporary folders.
 * Each case seeds the config through write_text at the path config_of gives, calls the readers or
 * save_unreal_section, then compares fields, exact bytes or the error. Every case gets its own
 * TempDir, so neither text nor a lock file carries over to the next.
 */
#include "desktop/unreal/unreal_section.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "desktop/unreal/unreal_test_support.h"

namespace quarvane::desktop {
namespace {

using unreal_test::read_text;
using unreal_test::write_text;
namespace fs = std::filesystem;

fs::path config_of(const testing::TempDir& ws) {
  return ws.path() / ".quarvane/config.toml";
}

TEST(UnrealSectionTest, ReadersTreatAnythingMissingOrDamagedAsEmpty) {
  // Damage is judged key by key: in the fifth row the number in engine_path reads as empty, while
  // "5.3" beside it still comes through. The first row writes nothing, so even the .quarvane
  // folder is absent.
  const std::pair<std::optional<std::string>, UnrealSection> cases[] = {
      {std::nullopt, {}},
      {"not = [toml", {}},
      {"[repository]\nid = \"r\"\n", {}},
      {"unreal = \"C:/UE\"\n", {}},
      {"[unreal]\nengine_path = 5\nengine_association = \"5.3\"\n", {"", "5.3"}},
      {"[unreal]\nengine_path = \"/opt/UE_5.3\"\n", {"/opt/UE_5.3", ""}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.value_or("<no file>"));
    testing::TempDir ws;
    if (text)
      write_text(config_of(ws), *text);
    UnrealSection read = read_unreal_section(ws.path());
    EXPECT_EQ(read.engine_path, expected.engine_path);
    EXPECT_EQ(read.engine_association, expected.engine_association);
    EXPECT_EQ(read_engine_path(ws.path()), expected.engine_path);
  }
}

TEST(UnrealSectionTest, WritesTheDocumentAnewInByteOrder) {
  testing::TempDir ws;
  write_text(config_of(ws),
             "# made at clone\n[workspace]\nid = \"w\"\nlast_synced_revision = 4\n"
             "[repository]\nname = \"game\" # the name\nid = \"r\"\n"
             "[unreal]\nextra = true\nengine_path = \"old\"\n");
  ASSERT_TRUE(save_unreal_section(ws.path(), "/opt/UE_5.3", "5.3"));
  // The whole text is compared, so order counts at both levels: repository, unreal, workspace, and
  // inside [unreal] engine_association before engine_path ('a' < 'p') before extra ('n' < 'x').
  // The unknown key extra survives, and both comments are gone.
  EXPECT_EQ(read_text(config_of(ws)),
            "[repository]\nid = \"r\"\nname = \"game\"\n\n"
            "[unreal]\nengine_association = \"5.3\"\nengine_path = \"/opt/UE_5.3\"\nextra = "
            "true\n\n"
            "[workspace]\nid = \"w\"\nlast_synced_revision = 4\n");
  EXPECT_EQ(read_unreal_section(ws.path()).engine_path, "/opt/UE_5.3");
  // No temporary file is left beside it, only the workspace's lock file.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(ws.path() / ".quarvane"))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"config.toml", "workspace.lock"}));
}

TEST(UnrealSectionTest, CreatesTheFolderAndFile) {
  testing::TempDir ws;
  // Nothing has made .quarvane here, so the save must create it first. The É has to come out as
  // itself, not as an escape sequence.
  ASSERT_TRUE(save_unreal_section(ws.path(), "/opt/Épic/UE_5.3", "{GUID}"));
  EXPECT_EQ(read_text(config_of(ws)),
            "[unreal]\nengine_association = \"{GUID}\"\nengine_path = \"/opt/Épic/UE_5.3\"\n");
}

struct UnreadableConfigCase {
  const char* name;
  std::string text;
  CommandError::Kind kind;
  const char* message;  // a fragment
};

TEST(UnrealSectionTest, LeavesAFileItCannotTakeAsItWas) {
  // The first row is valid TOML and fails only on the type of `unreal`. In the last, the byte 0xFF
  // can occur nowhere in UTF-8, and it must be reported as a file error, not as a parse error.
  const UnreadableConfigCase cases[] = {
      {"unreal is a string", "unreal = \"x\"\n[repository]\nid = \"r\"\n",
       CommandError::Kind::kConfigError, "Invalid [unreal] section"},
      {"not TOML", "[repository\nid = 1\n", CommandError::Kind::kConfigError, "line 1"},
      {"not UTF-8", "[repository]\nname = \"\xFF\"\n", CommandError::Kind::kFileError,
       "valid UTF-8"},
  };
  for (const UnreadableConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir ws;
    write_text(config_of(ws), c.text);
    auto saved = save_unreal_section(ws.path(), "/opt/UE_5.3", "5.3");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), c.kind);
    EXPECT_NE(saved.error().message().find(c.message), std::string::npos)
        << saved.error().message();
    // In the first row this also proves that [repository] was not lost to a file holding only
    // [unreal].
    EXPECT_EQ(read_text(config_of(ws)), c.text);
  }
  // A file that cannot be read at all (here a folder in its place).
  testing::TempDir ws;
  fs::create_directories(config_of(ws));
  auto saved = save_unreal_section(ws.path(), "/opt/UE_5.3", "5.3");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), CommandError::file_error("Is a directory"));
  EXPECT_TRUE(fs::is_directory(config_of(ws)));
}

}  // namespace
}  // namespace quarvane::desktop
