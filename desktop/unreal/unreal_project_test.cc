/*
 * Tests the project search and reader together with engine version, engine discovery, the
 * Install.ini lookup and file digests, using real files in temporary folders. Most tests run a
 * table of cases in which SCOPED_TRACE names the failing row. Table rows that touch the disk get a
 * fresh folder, so no file of one row can affect the next. Engine discovery takes a fake registry
 * and a folder passed in as program data, so its result does not depend on what the machine has
 * installed.
 */
#include "desktop/unreal/unreal_project.h"

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "desktop/unreal/engine_install.h"
#include "desktop/unreal/file_digest.h"
#include "desktop/unreal/unreal_test_support.h"

namespace quarvane::desktop {
namespace {

using unreal_test::FakeRegistry;
using unreal_test::FixtureEngine;
using unreal_test::write_text;
namespace fs = std::filesystem;

// Paths are relative to the temporary workspace. No value in found means that both walks must come
// back empty.
struct WalkCase {
  const char* name;
  std::vector<const char*> files;    // created with some content
  std::vector<const char*> folders;  // created empty
  std::optional<const char*> found;  // by the sorted walk (and the plain one when alone)
};

TEST(FindUprojectTest, WalksTwoFoldersDeepWithoutLinksOrOtherCase) {
  // In the case of two depths, folder a sorts before x, but its project lies three folders down.
  // The walk therefore returns from a with nothing and goes on to x/y. In the depth-first case
  // a/Sub.uproject wins although b.uproject lies nearer the top, because the sorted walk enters a
  // before it reaches b.uproject.
  const WalkCase cases[] = {
      {"in the workspace folder", {"Game.uproject"}, {}, "Game.uproject"},
      {"two folders below", {"a/b/Game.uproject"}, {}, "a/b/Game.uproject"},
      {"three folders below", {"a/b/c/Game.uproject"}, {}, std::nullopt},
      {"the shallower of two depths",
       {"a/b/c/Deep.uproject", "x/y/Found.uproject"},
       {},
       "x/y/Found.uproject"},
      {"a folder named like a project", {}, {"Game.uproject"}, std::nullopt},
      {"upper-case extension", {"Game.UPROJECT"}, {}, std::nullopt},
      {"only the extension", {".uproject"}, {}, std::nullopt},
      {"another extension", {"Game.uproject.bak", "Game.uasset"}, {}, std::nullopt},
      {"depth first: a subfolder listed before a file",
       {"a/Sub.uproject", "b.uproject"},
       {},
       "a/Sub.uproject"},
      {"first by name among siblings", {"Zed.uproject", "Alpha.uproject"}, {}, "Alpha.uproject"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir ws;
    for (const char* f : c.files)
      write_text(ws.path() / f, "{}");
    // A folder called Game.uproject shows that the kind of an entry is looked at before its
    // extension.
    for (const char* d : c.folders)
      fs::create_directories(ws.path() / d);
    std::optional<fs::path> sorted = find_uproject_sorted(ws.path());
    std::optional<fs::path> plain = find_uproject(ws.path());
    if (!c.found) {
      EXPECT_FALSE(sorted) << *sorted;
      EXPECT_FALSE(plain) << *plain;
      continue;
    }
    ASSERT_TRUE(sorted);
    EXPECT_EQ(*sorted, ws.path() / *c.found);
    ASSERT_TRUE(plain);
    // With several files the plain walk may return whichever reachable one the disk lists first,
    // so just its success is checked. With a single file both walks must agree.
    if (c.files.size() == 1) {
      EXPECT_EQ(*plain, ws.path() / *c.found);
    }
  }
}

TEST(FindUprojectTest, DoesNotFollowLinksToFolders) {
  // The target lies outside the workspace, so the project can be reached through the link alone.
  testing::TempDir ws, elsewhere;
  write_text(elsewhere.path() / "Game.uproject", "{}");
  fs::create_directory_symlink(elsewhere.path(), ws.path() / "linked");
  EXPECT_FALSE(find_uproject(ws.path()));
  EXPECT_FALSE(find_uproject_sorted(ws.path()));
  // A link that is itself named as a project file is an entry like any other.
  fs::create_symlink(elsewhere.path() / "Game.uproject", ws.path() / "Link.uproject");
  // The linked folder is still there and is still skipped, which leaves Link.uproject as the one
  // possible answer in whatever order the disk lists the two. The path returned is that of the
  // link, not of its target.
  EXPECT_EQ(find_uproject(ws.path()), ws.path() / "Link.uproject");
}

// An empty association is expected both for a missing key and for one that is not a string.
struct InfoCase {
  const char* name;
  std::string text;
  bool is_cpp;
  const char* association;
};

TEST(ReadUprojectInfoTest, ReadsModulesAndAssociationInEveryForm) {
  // The byte-order mark row also has a module that is a bare number: the array needs to be
  // non-empty, while the form of its elements does not matter.
  const InfoCase cases[] = {
      {"one module", R"({"EngineAssociation":"5.3","Modules":[{"Name":"Game"}]})", true, "5.3"},
      {"empty modules", R"({"EngineAssociation":"5.3","Modules":[]})", false, "5.3"},
      {"no modules", R"({"EngineAssociation":"{A-B}"})", false, "{A-B}"},
      {"modules not an array", R"({"Modules":{"Name":"Game"}})", false, ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"EngineAssociation\":\"5.4\",\"Modules\":[1]}", true,
       "5.4"},
      {"association not a string", R"({"EngineAssociation":5.3})", false, ""},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir ws;
    fs::path path = ws.path() / "Game.uproject";
    write_text(path, c.text);
    // The engine root is handed back as given, so no such folder has to exist.
    auto info = read_uproject_info(path, "/engines/UE_5.3");
    ASSERT_TRUE(info) << info.error().display_text();
    EXPECT_EQ(*info, (UnrealProjectInfo{"Game", path.string(), c.is_cpp, c.association,
                                        "/engines/UE_5.3"}));
    // The short reader must agree with the full one on the same file, including where the
    // association is empty.
    EXPECT_EQ(read_engine_association(path), c.association);
    // The first 16 characters are the opening brace, the quoted first key and its colon. This pins
    // the key that the web interface receives first.
    EXPECT_EQ(json::encode_json(*info).substr(0, 16), "{\"project_name\":");
  }
}

TEST(ReadUprojectInfoTest, FailsWithTheFileOrParserText) {
  testing::TempDir ws;
  auto missing = read_uproject_info(ws.path() / "None.uproject", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CommandError::file_error("No such file or directory"));
  write_text(ws.path() / "Bad.uproject", "{\"Modules\": [");
  auto bad = read_uproject_info(ws.path() / "Bad.uproject", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CommandError::Kind::kInvalidResponse);
  EXPECT_NE(bad.error().message().find("line 1"), std::string::npos) << bad.error().message();
  // The readers that report no error turn the same broken file into nothing and into the empty
  // text.
  EXPECT_FALSE(read_uproject_json(ws.path() / "Bad.uproject"));
  EXPECT_EQ(read_engine_association(ws.path() / "Bad.uproject"), "");
}

TEST(EngineInstallTest, ReadsTheVersionOnlyFromTwoIntegers) {
  // Both numbers must be JSON integers, so "5" and 5.0 are refused, and 18446744073709551615,
  // which is 2^64 - 1, does not fit a signed 64-bit integer. The patch number is left out of the
  // result. Unlike in a .uproject, a leading byte-order mark makes the version unreadable.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"MajorVersion":5,"MinorVersion":3,"PatchVersion":2})", "5.3"},
      {R"({"MajorVersion":4,"MinorVersion":27})", "4.27"},
      {R"({"MajorVersion":5})", std::nullopt},
      {R"({"MajorVersion":"5","MinorVersion":3})", std::nullopt},
      {R"({"MajorVersion":5.0,"MinorVersion":3})", std::nullopt},
      {R"({"MajorVersion":18446744073709551615,"MinorVersion":3})", std::nullopt},
      {"\xEF\xBB\xBF{\"MajorVersion\":5,\"MinorVersion\":3}", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    testing::TempDir root;
    write_text(root.path() / "Engine/Build/Build.version", text);
    EXPECT_EQ(read_engine_version(root.path()), expected);
  }
  // A root without the version file gives nothing, just as an unusable file does.
  testing::TempDir empty;
  EXPECT_EQ(read_engine_version(empty.path()), std::nullopt);
}

TEST(EngineInstallTest, AnEngineRootHoldsBothFolders) {
  testing::TempDir dir;
  FixtureEngine engine(dir.path() / "UE_5.3");
  // This root has the batch file folder but no Engine/Binaries.
  fs::create_directories(dir.path() / "half/Engine/Build/BatchFiles");
  // Here BatchFiles is a plain file, so both names exist but one is not a folder.
  write_text(dir.path() / "files/Engine/Build/BatchFiles", "");
  fs::create_directories(dir.path() / "files/Engine/Binaries");
  fs::create_directory_symlink(engine.root(), dir.path() / "link");
  // A link to an engine and a path with ".." in it are accepted, so the check follows the path to
  // real folders and does not compare its text.
  const std::pair<fs::path, bool> cases[] = {
      {engine.root(), true},
      {dir.path() / "link", true},
      {engine.root() / "Engine/..", true},
      {dir.path() / "half", false},
      {dir.path() / "files", false},
      {dir.path() / "missing", false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_engine_root(path.string()), expected);
  }
  // The test creates no folder /e: the paths are put together from the root's text, with Windows
  // names on whatever system the test runs.
  EngineToolPaths tools = engine_tool_paths("/e");
  EXPECT_EQ(tools.editor, "/e/Engine/Binaries/Win64/UnrealEditor.exe");
  EXPECT_EQ(tools.build_bat, "/e/Engine/Build/BatchFiles/Build.bat");
  EXPECT_EQ(tools.run_uat, "/e/Engine/Build/BatchFiles/RunUAT.bat");
  EXPECT_EQ(tools.platform, "Win64");
}

// An optional input without a value means that the registry value or the launcher's list is
// absent, which differs from one that is present but empty.
struct DiscoverCase {
  const char* name;
  const char* association;
  std::optional<std::string> user_build;     // HKCU Builds value of "ABC"
  std::optional<std::string> installed;      // HKLM InstalledDirectory of 5.3
  std::optional<std::string> launcher_list;  // LauncherInstalled.dat
  std::optional<std::string> expected;       // "good" / "bad" stand for the two roots
};

TEST(DiscoverEngineRootTest, ReadsRegistryThenLauncherList) {
  // The temporary folder is not known when the table is built, so the rows carry markers that are
  // swapped for real paths in the loop.
  const std::string good = "@good", bad = "@bad";
  auto list = [](std::string entries) {
    return "{\"InstallationList\":[" + entries + "]}";
  };
  // A braced association asks for the user's build by its name without braces and stops there,
  // found or not. A version asks for the installed engine first; a value that is no engine root
  // ends the search, while an empty or absent one leads on to the launcher's list. In that list an
  // entry with an empty location is passed over, but a name or location that is not a string ends
  // the search even if a good entry follows.
  const DiscoverCase cases[] = {
      {"braced guid in the user's builds", "{ABC}", good, good, std::nullopt, good},
      {"braced guid, several braces", "{{ABC}}", good, std::nullopt, std::nullopt, good},
      {"braced guid not registered: nothing else asked", "{XYZ}", good, good,
       list(R"({"AppName":"UE_{XYZ}","InstallLocation":"@good"})"), std::nullopt},
      {"braced guid without Engine/Binaries", "{ABC}", bad, std::nullopt, std::nullopt,
       std::nullopt},
      {"version installed", "5.3", std::nullopt, good, std::nullopt, good},
      {"installed candidate no engine: list not asked", "5.3", std::nullopt, bad,
       list(R"({"AppName":"UE_5.3","InstallLocation":"@good"})"), std::nullopt},
      {"launcher list", "5.3", std::nullopt, std::nullopt,
       list(
           R"({"AppName":"Fortnite","InstallLocation":"@bad"},{"AppName":"UE_5.3","InstallLocation":"@good"})"),
       good},
      {"empty location goes on", "5.3", std::nullopt, "",
       list(
           R"({"AppName":"UE_5.3","InstallLocation":""},{"AppName":"UE_5.3","InstallLocation":"@good"})"),
       good},
      {"a name that is no string ends the search", "5.3", std::nullopt, std::nullopt,
       list(R"({"AppName":7},{"AppName":"UE_5.3","InstallLocation":"@good"})"), std::nullopt},
      {"a location that is no string ends the search", "5.3", std::nullopt, std::nullopt,
       list(
           R"({"AppName":"UE_5.3","InstallLocation":1},{"AppName":"UE_5.3","InstallLocation":"@good"})"),
       std::nullopt},
      {"case-sensitive name", "5.3", std::nullopt, std::nullopt,
       list(R"({"AppName":"ue_5.3","InstallLocation":"@good"})"), std::nullopt},
      {"list without an array", "5.3", std::nullopt, std::nullopt, "{\"InstallationList\":{}}",
       std::nullopt},
      {"list with a byte-order mark", "5.3", std::nullopt, std::nullopt,
       "\xEF\xBB\xBF" + list(R"({"AppName":"UE_5.3","InstallLocation":"@good"})"), std::nullopt},
  };
  for (const DiscoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    FixtureEngine engine(dir.path() / "UE_5.3");
    // This root lacks Engine/Binaries and so stands for a candidate that is found but refused.
    fs::create_directories(dir.path() / "NoBinaries/Engine/Build/BatchFiles");
    // Text other than the two markers passes through unchanged, so an empty location reaches the
    // registry as an empty value.
    auto root_of = [&](std::string v) {
      if (v == "@good")
        return engine.root().string();
      if (v == "@bad")
        return (dir.path() / "NoBinaries").string();
      return v;
    };
    FakeRegistry registry;
    // The value is stored under ABC, so "{ABC}" and "{{ABC}}" match it once the braces are gone.
    if (c.user_build)
      registry.values[{RegistryHive::kCurrentUser, std::string(kSourceBuildsKey), "ABC"}] =
          root_of(*c.user_build);
    if (c.installed) {
      registry.values[{RegistryHive::kLocalMachine, std::string(kInstalledEngineKeyPrefix) + "5.3",
                       "InstalledDirectory"}] = root_of(*c.installed);
    }
    // Stays without a value when the row has no list, which leaves discovery no folder to search
    // for one.
    std::optional<std::string> programdata;
    if (c.launcher_list) {
      programdata = (dir.path() / "ProgramData").string();
      std::string text = *c.launcher_list;
      for (auto [from, to] : {std::pair{std::string("@good"), root_of("@good")},
                              std::pair{std::string("@bad"), root_of("@bad")}}) {
        // The search restarts from the front after each replacement. It ends because the marker is
        // gone, which needs a temporary path that does not contain the marker itself.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
          text.replace(at, from.size(), to);
      }
      write_text(dir.path() / "ProgramData/Epic/UnrealEngineLauncher/LauncherInstalled.dat", text);
    }
    std::optional<std::string> expected;
    if (c.expected)
      expected = root_of(*c.expected);
    EXPECT_EQ(discover_engine_root(c.association, registry, programdata), expected);
  }
}

TEST(EngineRegistryTest, SourceBuildsComeFromInstallIni) {
  // The key matches with or without braces. Spaces around the equals sign and the carriage return
  // are dropped, while the space inside "/opt/ue braced" stays. A key counts under [Installations]
  // alone, so one in another section or before the first section is not found.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"[Installations]\nABC=/opt/ue\n", "/opt/ue"},
      {"[Installations]\r\n{ABC} = /opt/ue braced\r\n", "/opt/ue braced"},
      {"[Other]\nABC=/opt/wrong\n[Installations]\nXYZ=/x\n", std::nullopt},
      {"ABC=/no/section\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(install_ini_value(text, "ABC"), expected);
  }
  testing::TempDir config;
  write_text(config.path() / "Epic/UnrealEngine/Install.ini", "[Installations]\n{ABC}=/opt/ue\n");
  // Answers for XDG_CONFIG_HOME alone, so the registry reads the file just written and not the
  // settings of the user running the test.
  auto registry = system_engine_registry([&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CONFIG_HOME")
      return config.path().string();
    return std::nullopt;
  });
  EXPECT_EQ(registry->read_string(RegistryHive::kCurrentUser, kSourceBuildsKey, "ABC"), "/opt/ue");
  // The machine-wide lookup finds nothing, although the same registry has just answered for the
  // user.
  EXPECT_EQ(registry->read_string(RegistryHive::kLocalMachine,
                                  std::string(kInstalledEngineKeyPrefix) + "5.3",
                                  kInstalledDirectoryValue),
            std::nullopt);
}

TEST(FileDigestTest, HashesAndCountsEveryByte) {
  testing::TempDir dir;
  write_text(dir.path() / "empty", "");
  // 3 MiB and 17 bytes make 3145745, an odd size, so a reader that works in even-sized blocks has
  // to handle a short last one.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  write_text(dir.path() / "big", big);
  auto empty = sha256_file_blocking(dir.path() / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->size, 0u);
  auto whole = sha256_file_blocking(dir.path() / "big");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->sha256, common::sha256_hex(big));
  EXPECT_EQ(whole->size, big.size());
  auto missing = sha256_file_blocking(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CommandError::file_error("open " + (dir.path() / "none").string() +
                                                      ": No such file or directory"));
  // A folder must fail in the same form as a missing file: the path, then the system's text.
  auto folder = sha256_file_blocking(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(),
            CommandError::file_error("open " + dir.path().string() + ": Is a directory"));
}

}  // namespace
}  // namespace quarvane::desktop
