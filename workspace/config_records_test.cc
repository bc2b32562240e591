/*
 * Feeds short TOML texts to decode_toml_config and checks the sections or the error that comes
 * back. Calls with one argument get the strict reading, and the forgiving one is asked for by
 * name. Many tests are tables of cases that carry their text into the failure message, so a broken
 * case can be found without a debugger. Several of them tell a section that is unset from one that
 * is set with all its fields absent, since the decoder keeps the two apart.
 */
#include "workspace/config_records.h"

#include <gtest/gtest.h>

#include <utility>

namespace quarvane::workspace {
namespace {

TEST(DecodeTomlConfig, EmptyTextHasNoSections) {
  auto config = decode_toml_config("");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, TomlConfig{});
}

TEST(DecodeTomlConfig, DesktopUnrealSectionNeverFailsTheRecord) {
  const std::string base =
      "[repository]\nid = \"7\"\nname = \"Game\"\nserver_url = \"https://s\"\n\n"
      "[workspace]\nid = \"w\"\nname = \"n\"\nowner = \"o\"\nlast_synced_revision = 3\n";
  auto plain = decode_toml_config(base);
  // The extra nested table and mixed array under unreal are valid TOML that no field asks for, so
  // they must change nothing in the other two sections.
  auto with_unreal =
      decode_toml_config(base +
                         "\n[unreal]\nengine_path = \"C:/UE\"\nengine_association = \"5.3\"\n"
                         "[unreal.more]\nx = [1, {a = 2}]\n");
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(with_unreal.has_value());
  EXPECT_EQ(plain->repository, with_unreal->repository);
  EXPECT_EQ(plain->workspace, with_unreal->workspace);
  EXPECT_FALSE(plain->unreal.has_value());
  EXPECT_EQ(with_unreal->unreal, (UnrealSection{"C:/UE", "5.3"}));
  EXPECT_EQ(plain->repository->server_url, "https://s");
  EXPECT_EQ(plain->workspace->last_synced_revision, 3);

  // The section is present but its one field has the wrong kind, so the result is set and empty
  // rather than unset or an error.
  auto wrong_kinds = decode_toml_config(base + "[unreal]\nengine_path = 5\n");
  ASSERT_TRUE(wrong_kinds.has_value());
  EXPECT_EQ(wrong_kinds->unreal, UnrealSection{});
  // The key goes in front of the base text because after it the line would belong to the workspace
  // table and become workspace.unreal.
  auto not_a_table = decode_toml_config("unreal = 3\n" + base);
  ASSERT_TRUE(not_a_table.has_value()) << not_a_table.error().message;
  EXPECT_EQ(not_a_table->unreal, UnrealSection{});
}

// The desktop's reading: what the command line refuses reads as absent keys,
// and an id as its text however it was written.
TEST(DecodeTomlConfig, ForgivingReading) {
  struct Case {
    const char* text;
    std::optional<RepoSection> repository;
    std::optional<WorkspaceSection> workspace;
  };
  // The repository id keeps its text for 42 and 1.5, but the workspace id of 1 is dropped, because
  // only the repository id is converted. A section of the wrong kind still comes back set, with no
  // fields. The revision 3000000000 is a valid TOML integer that does not fit 32 bits, so it reads
  // as absent.
  const Case cases[] = {
      {"[repository]\nid = 42\nname = \"g\"\nserver_url = \"s\"\n", RepoSection{"42", "g", "s"},
       std::nullopt},
      {"[repository]\nid = 1.5\nname = 3\n", RepoSection{"1.5", std::nullopt, std::nullopt},
       std::nullopt},
      {"repository = \"x\"\n", RepoSection{}, std::nullopt},
      {"workspace = 3\n", std::nullopt, WorkspaceSection{}},
      {"[workspace]\nid = 1\nname = \"n\"\nowner = true\nlast_synced_revision = \"5\"\n",
       std::nullopt, WorkspaceSection{std::nullopt, "n", std::nullopt, std::nullopt}},
      {"[workspace]\nlast_synced_revision = 3000000000\n", std::nullopt, WorkspaceSection{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = decode_toml_config(c.text, ConfigReading::kForgiving);
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->repository, c.repository);
    EXPECT_EQ(config->workspace, c.workspace);
    EXPECT_FALSE(decode_toml_config(c.text).has_value());  // the command line refuses each
  }
  // Being forgiving applies to kinds and ranges only. Text that does not parse, or that defines a
  // key twice, has no document to read from and fails in both readings.
  EXPECT_FALSE(decode_toml_config("[repository\n", ConfigReading::kForgiving).has_value());
  EXPECT_FALSE(
      decode_toml_config("[workspace]\nid = \"a\"\nid = \"b\"\n", ConfigReading::kForgiving)
          .has_value());
}

TEST(DecodeTomlConfig, EmptyWorkspaceHeaderGivesAbsentFields) {
  auto config = decode_toml_config("[workspace]\n");
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->repository.has_value());
  // The header alone makes the section exist, so it is set while each of its fields is absent.
  ASSERT_TRUE(config->workspace.has_value());
  EXPECT_EQ(*config->workspace, WorkspaceSection{});
}

// One revision line and its outcome; value is compared only when ok is true.
struct RevisionCase {
  const char* text;
  bool ok;
  std::int32_t value;
};

TEST(DecodeTomlConfig, RevisionIsSigned32Bit) {
  // Covers both ends of the 32-bit range and the first value past the upper one. The minimum is
  // written as -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
  // The float 5.0 is refused although it is a whole number, as no conversion between kinds takes
  // place.
  const RevisionCase cases[] = {
      {"last_synced_revision = 2147483647", true, 2147483647},
      {"last_synced_revision = -2147483648", true, -2147483647 - 1},
      {"last_synced_revision = -5", true, -5},
      {"last_synced_revision = 2147483648", false, 0},
      {"last_synced_revision = 3000000000", false, 0},
      {"last_synced_revision = \"5\"", false, 0},
      {"last_synced_revision = 5.0", false, 0},
      {"last_synced_revision = true", false, 0},
  };
  for (const auto& c : cases) {
    auto config = decode_toml_config(std::string("[workspace]\n") + c.text + "\n");
    ASSERT_EQ(config.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(config->workspace->last_synced_revision, c.value) << c.text;
    }
  }
}

TEST(DecodeTomlConfig, TextFields) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"[repository]\nid = 5\n", false},
      {"[repository]\nid = [\"a\"]\n", false},
      {"[repository]\nid = \"\"\n", true},
      {"[repository]\nid = 'literal'\n", true},
      {"[repository]\nid = \"\"\"multi\nline\"\"\"\n", true},
      {"[repository]\nid = \"a\"\nid = \"b\"\n", false},  // duplicate key
      {"[repository\n", false},                           // syntax
      {"repository = \"x\"\n", false},
      {"repository = 5\n", false},
      {"workspace = true\n", false},
      {"repository.id = \"dotted\"\n", true},
      {"repository = { id = \"inline\" }\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_toml_config(c.text).has_value(), c.ok) << c.text;
  }
  auto empty_id = decode_toml_config("[repository]\nid = \"\"\n");
  ASSERT_TRUE(empty_id.has_value());
  // An empty string is a value: the id is set to empty text, while the name that was not written
  // stays unset.
  EXPECT_EQ(empty_id->repository->id, std::optional<std::string>(""));
  EXPECT_FALSE(empty_id->repository->name.has_value());
  EXPECT_EQ(decode_toml_config("repository.id = \"dotted\"\n")->repository->id, "dotted");
  EXPECT_EQ(decode_toml_config("repository = { id = \"inline\" }\n")->repository->id, "inline");
}

// The kinds are worded as the user configuration's reader and the JSON
// reader word them.
TEST(DecodeTomlConfig, WrongKindMessages) {
  // The column is where the value starts, not the key. In id = { a = 1 } the brace is the sixth
  // character, and in the revision line the 20 letters of the key, a space, the equals sign and
  // another space put 1.5 at column 24.
  const std::pair<const char*, const char*> cases[] = {
      {"[repository]\nid = { a = 1 }\n",
       "invalid type: map, expected a string for key `repository.id` at line 2 column 6"},
      {"[repository]\nname = [1]\n",
       "invalid type: sequence, expected a string for key `repository.name` at line 2 column 8"},
      {"[workspace]\nlast_synced_revision = 1.5\n",
       "invalid type: floating point, expected i32 for key `workspace.last_synced_revision` at "
       "line 2 column 24"},
  };
  for (const auto& [text, message] : cases) {
    auto config = decode_toml_config(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().message, message);
  }
}

TEST(DecodeTomlConfig, KeysAreCaseSensitive) {
  // Repository with a capital is a different key, so that section stays unset. The misspelled
  // server-url is ignored like other unknown keys, and its integer value raises no error.
  auto config = decode_toml_config("[Repository]\nid = \"x\"\n[workspace]\nserver-url = 1\n");
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->repository.has_value());
  EXPECT_EQ(*config->workspace, WorkspaceSection{});
}

TEST(DecodeTomlConfig, WrongSectionKindNamesTheRecord) {
  auto repo = decode_toml_config("repository = \"x\"\n");
  ASSERT_FALSE(repo.has_value());
  // Looks for a part of the message only, leaving the wording around the record name free to
  // change.
  EXPECT_NE(repo.error().message.find("struct RepoSection"), std::string::npos)
      << repo.error().message;
  auto ws = decode_toml_config("workspace = 1\n");
  ASSERT_FALSE(ws.has_value());
  EXPECT_NE(ws.error().message.find("struct WorkspaceSection"), std::string::npos);
}

TEST(DecodeTomlConfig, PositionalSections) {
  auto three = decode_toml_config("repository = [\"1\", \"Game\", \"https://s\"]\n");
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->repository, (RepoSection{"1", "Game", "https://s"}));

  // A surplus element is ignored whatever its kind: 99 is not a string, yet the result equals the
  // one from three elements.
  auto four = decode_toml_config("repository = [\"1\", \"Game\", \"https://s\", 99]\n");
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->repository, (RepoSection{"1", "Game", "https://s"}));

  // In the table form a missing server_url would be fine; by position each of the three must be
  // there.
  auto two = decode_toml_config("repository = [\"1\", \"Game\"]\n");
  ASSERT_FALSE(two.has_value());
  EXPECT_NE(two.error().message.find("struct RepoSection with 3 elements"), std::string::npos)
      << two.error().message;

  auto ws = decode_toml_config("workspace = [\"w\", \"n\", \"o\", 12]\n");
  ASSERT_TRUE(ws.has_value());
  EXPECT_EQ(ws->workspace, (WorkspaceSection{"w", "n", "o", 12}));
  auto ws_short = decode_toml_config("workspace = [\"w\", \"n\", \"o\"]\n");
  ASSERT_FALSE(ws_short.has_value());
  EXPECT_NE(ws_short.error().message.find("struct WorkspaceSection with 4 elements"),
            std::string::npos);
  // Elements in the array form go through the same decoders as table fields, so a revision that is
  // too large or written as a string is refused here as well.
  EXPECT_FALSE(decode_toml_config("workspace = [\"w\", \"n\", \"o\", 3000000000]\n").has_value());
  EXPECT_FALSE(decode_toml_config("workspace = [\"w\", \"n\", \"o\", \"12\"]\n").has_value());
}

}  // namespace
}  // namespace quarvane::workspace
