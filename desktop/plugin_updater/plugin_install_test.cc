/*
 * Runs plugin installs against temporary project folders and checks the files left behind, not
 * just the returned result. A table of archives, some altered byte by byte after they are built,
 * goes through one parameterized test that expects either an exact tree or an error with the old
 * plugin untouched. Separate tests replace the rename step to fail one chosen move, or plant
 * leftovers of a stopped run. The rest cover entry names, the installed marker and the reserved
 * plugin path.
 */
#include "desktop/plugin_updater/plugin_install.h"

#include <functional>

#include <gtest/gtest.h>

#include "desktop/plugin_updater/plugin_entry_path.h"
#include "desktop/plugin_updater/plugin_marker.h"
#include "desktop/plugin_updater/plugin_test_support.h"
#include "desktop/plugin_updater/reserved_plugin_path.h"

namespace quarvane::desktop {
namespace {

using namespace plugin_test;
using Kind = CommandError::Kind;

struct ArchiveCase {
  // The table fills these fields by position, so a new field belongs at the end unless the
  // existing rows are changed too. The name also becomes part of the test's name.
  std::string name;
  std::vector<PluginZipEntry> entries;
  // Runs on the finished zip bytes, which allows headers that contradict the content.
  std::function<void(std::string&)> patch;  // may be empty
  PluginArchiveLimits limits;
  // Installed: the plugin folder's tree. Refused: the error.
  std::set<std::string> tree;
  // Selects the branch of the test: empty means the install must succeed and `tree` is compared, a
  // value means it must fail with this kind.
  std::optional<Kind> kind;
  // Only the start of the message is compared, so a row can leave out a path or library text that
  // follows.
  std::string message_prefix;
  // Entries of megabytes, made only when the case runs: every process of the
  // test binary lists the cases, whichever test it runs.
  std::function<std::vector<PluginZipEntry>()> large_entries;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const ArchiveCase& c, std::ostream* out) {
  *out << c.name;
}

// Takes the base by value, so extending it leaves the caller's list alone. The added entries go
// last, which keeps the index of the base entries.
std::vector<PluginZipEntry> with(std::vector<PluginZipEntry> base,
                                 std::vector<PluginZipEntry> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Paths are relative to the plugin folder, and folders carry a trailing slash.
const std::set<std::string> kPlainTree = {
    "Binaries/", "Binaries/Win64/", "Binaries/Win64/UnrealEditor-Quarvane.dll", "Quarvane.uplugin"};

std::set<std::string> plus(std::set<std::string> tree, std::set<std::string> more) {
  tree.insert(more.begin(), more.end());
  return tree;
}

std::vector<ArchiveCase> archive_cases() {
  PluginArchiveLimits few_entries;
  // The standard entries number three, so one more reaches this limit and two more make the 5 that
  // the refusal reports.
  few_entries.max_entries = 4;
  PluginArchiveLimits one_mib;
  // 1 << 20 is 1048576, the number the expected messages contain.
  one_mib.max_inflated_bytes = 1 << 20;
  return {
      {"descriptor and binaries", plugin_entries(), {}, {}, kPlainTree, {}, ""},
      {"backslash separators",
       {{"Quarvane\\Quarvane.uplugin", "{}"},
        {"Quarvane\\Binaries\\Win64\\UnrealEditor-Quarvane.dll", "dll"}},
       {},
       {},
       kPlainTree,
       {},
       ""},
      {"two-dot pieces are skipped",
       with(plugin_entries(), {{"Quarvane/../../evil.txt", "x"},
                               {"Quarvane/Binaries/../evil.txt", "x"},
                               {"..\\evil.txt", "x"}}),
       {},
       {},
       kPlainTree,
       {},
       ""},
      {"an absolute name stays inside",
       with(plugin_entries(), {{"/Quarvane/abs.txt", "x"}}),
       {},
       {},
       plus(kPlainTree, {"abs.txt"}),
       {},
       ""},
      {"slash alone and dot-slash are skipped",
       with(plugin_entries(), {{"/", ""}, {"./", ""}, {"././/", ""}}),
       {},
       {},
       kPlainTree,
       {},
       ""},
      {"a stray root file goes with the staging folder",
       with(plugin_entries(), {{"README.txt", "stray"}}),
       {},
       {},
       kPlainTree,
       {},
       ""},
      {"an empty folder is kept",
       with(plugin_entries(), {{"Quarvane/Content/Empty/", ""}}),
       {},
       {},
       plus(kPlainTree, {"Content/", "Content/Empty/"}),
       {},
       ""},
      {"a stored entry",
       {{"Quarvane/Quarvane.uplugin", "{}", false}},
       {},
       {},
       {"Quarvane.uplugin"},
       {},
       ""},
      {"a symbolic link becomes a plain file",
       with(plugin_entries(), {{"Quarvane/link", "../../../etc/passwd", true, true}}),
       {},
       {},
       plus(kPlainTree, {"link"}),
       {},
       ""},
      {"no top-level folder",
       {{"Quarvane.uplugin", "{}"}, {"Binaries/x.dll", "x"}},
       {},
       {},
       {},
       Kind::kInvalidResponse,
       "plugin zip did not contain a top-level Quarvane/ folder"},
      {"a file named like the folder is no folder",
       {{"Quarvane", "not a folder"}},
       {},
       {},
       {},
       Kind::kInvalidResponse,
       "plugin zip did not contain a top-level Quarvane/ folder"},
      {"entries up to the limit",
       with(plugin_entries(), {{"Quarvane/4", "x"}}),
       {},
       few_entries,
       plus(kPlainTree, {"4"}),
       {},
       ""},
      {"one entry too many",
       with(plugin_entries(), {{"Quarvane/4", "x"}, {"Quarvane/5", "x"}}),
       {},
       few_entries,
       {},
       Kind::kInvalidResponse,
       "open plugin zip: the archive holds 5 entries, more than 4"},
      {"one entry inflating past the limit",
       {},
       {},
       one_mib,
       {},
       Kind::kInvalidResponse,
       "read zip entry 1: the archive inflates to more than 1048576 bytes",
       [] {
         // The folder entry has index 0 and adds nothing to the budget, so the 2 MiB file is
         // refused as entry 1.
         return std::vector<PluginZipEntry>{{"Quarvane/", ""},
                                            {"Quarvane/bomb", std::string(2 << 20, '\0')}};
       }},
      {"entries inflating past the limit together",
       {},
       {},
       one_mib,
       {},
       Kind::kInvalidResponse,
       "read zip entry 2: the archive inflates to more than 1048576 bytes",
       [] {
         // Two halves of 524288 bytes add up to exactly 1048576, which is still allowed. The
         // single byte of the third entry goes over, so the error names entry 2, which proves that
         // the budget is shared across entries.
         const std::string half_mib(512 << 10, 'x');
         return std::vector<PluginZipEntry>{
             {"Quarvane/a", half_mib}, {"Quarvane/b", half_mib}, {"Quarvane/c", "x"}};
       }},
      {"a size header that understates the content",
       {},
       [](std::string& zip) {
         // Uncompressed size 16 in the local and the central header.
         for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; at += 4)
           zip.replace(at + 22, 4, std::string("\x10\0\0\0", 4));
         // The central header keeps the uncompressed size at offset 24, the local one at 22. Both
         // are changed so that they agree with each other and only the data contradicts them.
         for (std::size_t at = 0; (at = zip.find("PK\x01\x02", at)) != std::string::npos; at += 4)
           zip.replace(at + 24, 4, std::string("\x10\0\0\0", 4));
       },
       one_mib,
       {},
       Kind::kInvalidResponse,
       "read zip entry 0: the archive inflates to more than 1048576 bytes",
       [] {
         // The content is 2 MiB while the headers claim 16 bytes, so the refusal must come from
         // counting what is read.
         return std::vector<PluginZipEntry>{{"Quarvane/bomb", std::string(2 << 20, '\0')}};
       }},
      {"an encrypted entry",
       plugin_entries(),
       patch_zip_encrypted,
       {},
       {},
       Kind::kInvalidResponse,
       "read zip entry 0: the entry is encrypted"},
      {"a bzip2 entry",
       plugin_entries(),
       [](std::string& zip) { patch_zip_method(zip, 12); },
       {},
       {},
       Kind::kInvalidResponse,
       "read zip entry 0: unsupported compression (bzip2)"},
      // Archives libzip refuses whole, for an entry it would not read anyway:
      // the entry and the reason are named, not libzip's text for the whole.
      {"an entry marked as AES encrypted",
       plugin_entries(),
       [](std::string& zip) { patch_zip_method(zip, 99); },
       {},
       {},
       Kind::kInvalidResponse,
       "read zip entry 0: the entry is encrypted"},
      {"a method only the local header names",
       plugin_entries(),
       [](std::string& zip) {
         // Offset 8 of a local header is the compression method. The central header keeps its own
         // value, so the two disagree.
         for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; at += 4)
           zip.replace(at + 8, 2, std::string("\x0c\0", 2));
       },
       {},
       {},
       Kind::kInvalidResponse,
       "read zip entry 0: unsupported compression (bzip2)"},
      {"an encrypted entry whose name comes twice",
       {{"Quarvane/Quarvane.uplugin", "{}"}, {"Quarvane/a", "1"}, {"Quarvane/b", "2"}},
       [](std::string& zip) {
         // Both names are ten bytes long, so the replacement shifts no offsets. The search needs
         // no step forward because the changed text no longer matches.
         for (std::size_t at = 0; (at = zip.find("Quarvane/b", at)) != std::string::npos;)
           zip.replace(at, 10, "Quarvane/a");
         // Encryption is marked on top of the duplicate name, and the expected error shows that
         // the entry's problem is reported before the name clash.
         patch_zip_encrypted(zip);
       },
       {},
       {},
       Kind::kInvalidResponse,
       "read zip entry 0: the entry is encrypted"},
      {"two entries of one name",
       {{"Quarvane/Quarvane.uplugin", "{}"}, {"Quarvane/a", "1"}, {"Quarvane/b", "2"}},
       [](std::string& zip) {
         // The name is replaced wherever it occurs, in the local and the central header alike, so
         // the archive really lists "Quarvane/a" twice.
         for (std::size_t at = 0; (at = zip.find("Quarvane/b", at)) != std::string::npos;)
           zip.replace(at, 10, "Quarvane/a");
       },
       {},
       {},
       Kind::kInvalidResponse,
       "open plugin zip: two entries have the same name"},
      {"damaged Deflate data",
       {{"Quarvane/data", std::string(4096, 'a') + std::string(4096, 'b')}},
       [](std::string& zip) {
         // The compressed data follows the 30 fixed bytes of the local header and the name. With a
         // 13-byte name and the header at 0, data starts at 43 and the byte changed is at 45. This
         // relies on a local header without an extra field.
         std::size_t at = zip.find("PK\x03\x04");
         std::size_t data = at + 30 + std::string("Quarvane/data").size();
         // The zip still opens, and the damage shows only while inflating. That is why the
         // expected error is a file error from the write loop and not an invalid response.
         zip[data + 2] = static_cast<char>(zip[data + 2] ^ 0x5a);
       },
       {},
       {},
       Kind::kFileError,
       "write "},
      {"no zip at all",
       {},
       [](std::string& zip) { zip = "this is not a zip archive"; },
       {},
       {},
       Kind::kInvalidResponse,
       "open plugin zip: "},
  };
}

class PluginArchiveTest : public ::testing::TestWithParam<ArchiveCase> {};

// Each case starts with an old plugin in place, so success has to replace it and refusal has to
// keep it.
TEST_P(PluginArchiveTest, InstallsOrRefusesLeavingNoStaging) {
  const ArchiveCase& c = GetParam();
  quarvane::testing::TempDir project;
  // Large content is built here, inside the running test, and takes the place of the row's empty
  // entry list.
  const std::vector<PluginZipEntry> entries = c.large_entries ? c.large_entries() : c.entries;
  // A row without entries starts from an empty string, which its patch then fills.
  std::string zip = entries.empty() ? std::string() : make_plugin_zip(entries);
  if (c.patch)
    c.patch(zip);
  // A previous plugin with its marker, which a refused archive must leave.
  plugin_write_text(plugin_dir(project.path()) / "Quarvane.uplugin", "old");
  // The marker lies inside the plugin folder, so it is part of the tree recorded next.
  plugin_write_text(installed_marker_path(project.path()), "{}");
  const std::set<std::string> before = plugin_tree(plugin_dir(project.path()));

  // The empty second member leaves the rename hook unset, so real renames are used.
  CommandResult<void> installed = install_plugin_archive(project.path(), zip, {c.limits, {}});
  if (c.kind) {
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), *c.kind) << installed.error().display_text();
    EXPECT_TRUE(installed.error().message().starts_with(c.message_prefix))
        << installed.error().message();
    // The tree shows that no file came or went; the read after it shows that the old content is
    // still there.
    EXPECT_EQ(plugin_tree(plugin_dir(project.path())), before);
    EXPECT_EQ(plugin_read_text(plugin_dir(project.path()) / "Quarvane.uplugin"), "old");
  } else {
    ASSERT_TRUE(installed.has_value()) << installed.error().display_text();
    // Exact equality also proves that the old marker is gone, since the whole folder was swapped
    // and not merged.
    EXPECT_EQ(plugin_tree(plugin_dir(project.path())), c.tree);
    for (const std::string& path : c.tree) {
      if (!path.ends_with('/')) {
        // symlink_status does not follow links, so a link to a regular file would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(plugin_dir(project.path()) / path)))
            << path;
      }
    }
  }
  // Nothing but the plugin folder is left in Plugins, nothing above it.
  EXPECT_EQ(plugin_tree(project.path() / "Plugins").count(".Quarvane.new/"), 0u);
  EXPECT_EQ(plugin_tree(project.path() / "Plugins").count(".Quarvane.old/"), 0u);
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(project.path()))
    top.insert(entry.path().filename().string());
  // An entry that climbed out of staging by two levels, such as "Quarvane/../../evil.txt", would
  // end up outside this set.
  EXPECT_EQ(top, std::set<std::string>{"Plugins"});
  std::set<std::string> plugins;
  for (const auto& entry : fs::directory_iterator(project.path() / "Plugins"))
    plugins.insert(entry.path().filename().string());
  // Catches stray archive files and any staging or backup folder left in Plugins.
  EXPECT_EQ(plugins, std::set<std::string>{"Quarvane"});
}

INSTANTIATE_TEST_SUITE_P(Archives, PluginArchiveTest, ::testing::ValuesIn(archive_cases()),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so "a
                           // stored entry" becomes "a_stored_entry". Two case names must not
                           // become equal by this replacement.
                           std::string name;
                           // The cast below matters because isalnum is undefined for negative char
                           // values.
                           for (char ch : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(PluginInstallTest, SymbolicLinkEntryHoldsItsTargetAsText) {
  quarvane::testing::TempDir project;
  // The last two values of the added entry are the compression flag and the symbolic-link flag.
  std::string zip = make_plugin_zip(
      with(plugin_entries(), {{"Quarvane/link", "../../../etc/passwd", true, true}}));
  ASSERT_TRUE(install_plugin_archive(project.path(), zip).has_value());
  // The file holds the link's target as text, and nothing is read from that target.
  EXPECT_EQ(plugin_read_text(plugin_dir(project.path()) / "link"), "../../../etc/passwd");
}

TEST(PluginInstallTest, ProjectWithoutPluginsFolderGetsOne) {
  quarvane::testing::TempDir project;
  // No Plugins folder exists yet, so this covers both its creation and an install without a
  // backup.
  ASSERT_TRUE(install_plugin_archive(project.path(), make_plugin_zip(plugin_entries("2"))));
  EXPECT_EQ(plugin_read_text(plugin_dir(project.path()) / "Quarvane.uplugin"),
            "{\"VersionName\": \"2\"}");
  // Installing does not write the marker; that is a separate step for the caller.
  EXPECT_FALSE(fs::exists(installed_marker_path(project.path())));
}

// Renames that fail for one move, as a plugin folder held open by the
// editor does on Windows.
PluginInstallOptions failing_rename(std::function<bool(const fs::path&, const fs::path&)> fails) {
  // The returned hook asks `fails` about each move and otherwise does the real rename. A refused
  // move changes nothing on disk, which is what the rollback tests depend on.
  PluginInstallOptions options;
  // `fails` is copied into the hook, so it outlives this function. The tests' own lambdas refer to
  // locals by reference, so the options must not outlive the test body.
  options.rename = [fails](const fs::path& from, const fs::path& to) {
    if (fails(from, to))
      return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  return options;
}

TEST(PluginInstallTest, PluginInUseIsLeftWithItsMarker) {
  quarvane::testing::TempDir project;
  const fs::path target = plugin_dir(project.path());
  plugin_write_text(target / "Quarvane.uplugin", "old");
  plugin_write_text(installed_marker_path(project.path()), "marker");
  // Only moving the current plugin aside fails, which stops the install before the new folder is
  // touched.
  auto options =
      failing_rename([&](const fs::path& from, const fs::path&) { return from == target; });
  CommandResult<void> installed =
      install_plugin_archive(project.path(), make_plugin_zip(plugin_entries()), options);
  ASSERT_FALSE(installed.has_value());
  // The whole text is compared, including the "File error: " prefix that display_text adds to the
  // message.
  EXPECT_EQ(installed.error().display_text(),
            "File error: could not replace the current plugin (is Unreal open?): " +
                std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(plugin_read_text(target / "Quarvane.uplugin"), "old");
  EXPECT_EQ(plugin_read_text(installed_marker_path(project.path())), "marker");
  // The extracted files must not stay behind when the swap is refused.
  EXPECT_FALSE(fs::exists(plugin_staging_dir(project.path())));
}

TEST(PluginInstallTest, NewPluginThatCannotMoveInPutsTheOldOneBack) {
  quarvane::testing::TempDir project;
  const fs::path target = plugin_dir(project.path());
  plugin_write_text(target / "Quarvane.uplugin", "old");
  // Refuses the staged folder's move to the target but lets the backup take the same way back.
  // Without the second condition the rollback would fail too and the old plugin would stay in the
  // backup.
  auto options = failing_rename([&](const fs::path& from, const fs::path& to) {
    return to == target && from != plugin_backup_dir(project.path());
  });
  CommandResult<void> installed =
      install_plugin_archive(project.path(), make_plugin_zip(plugin_entries()), options);
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().message().starts_with("could not install the new plugin: "));
  // The old plugin has been moved out and back by now, so its content shows that the rollback ran.
  EXPECT_EQ(plugin_read_text(target / "Quarvane.uplugin"), "old");
  EXPECT_FALSE(fs::exists(plugin_backup_dir(project.path())));
  EXPECT_FALSE(fs::exists(plugin_staging_dir(project.path())));
}

TEST(PluginInstallTest, StaleStagingAndBackupAreClearedBeforeExtracting) {
  quarvane::testing::TempDir project;
  // The three folders exist together, as after a run that stopped before its final cleanup. With a
  // current plugin present, the older backup may be deleted.
  plugin_write_text(plugin_dir(project.path()) / "Quarvane.uplugin", "current");
  plugin_write_text(plugin_staging_dir(project.path()) / "Quarvane/leftover", "x");
  plugin_write_text(plugin_backup_dir(project.path()) / "Quarvane.uplugin", "older");
  ASSERT_TRUE(install_plugin_archive(project.path(), make_plugin_zip(plugin_entries())));
  // A leftover staged file would appear in this tree if staging were not emptied before
  // extraction.
  EXPECT_EQ(plugin_tree(plugin_dir(project.path())), kPlainTree);
  EXPECT_FALSE(fs::exists(plugin_staging_dir(project.path())));
  EXPECT_FALSE(fs::exists(plugin_backup_dir(project.path())));
}

TEST(PluginInstallTest, BackupThatIsTheOnlyCopyIsMovedBackNotDeleted) {
  // An earlier run stopped between moving the plugin aside and moving the
  // new one in: the backup is all there is.
  quarvane::testing::TempDir project;
  plugin_write_text(plugin_backup_dir(project.path()) / "Quarvane.uplugin", "only copy");
  // The archive is invalid on purpose: the restore happens before it is opened, so it must hold
  // even when the install then fails.
  CommandResult<void> installed = install_plugin_archive(project.path(), "not a zip");
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(plugin_read_text(plugin_dir(project.path()) / "Quarvane.uplugin"), "only copy");
  // The backup became the plugin folder by rename, so no second copy remains.
  EXPECT_FALSE(fs::exists(plugin_backup_dir(project.path())));
}

TEST(PluginEntryPathTest, NamesMapOntoPiecesBelowTheFolder) {
  struct Case {
    std::string name;
    // Empty means that the name must be skipped.
    std::optional<std::string> relative;
    // Compared only for names that are kept, so its value in a skipped row has no effect.
    bool folder;
  };
  const Case cases[] = {
      {"Quarvane/a.txt", "Quarvane/a.txt", false},
      {"Quarvane\\b\\", "Quarvane/b", true},
      {"//Quarvane//./c", "Quarvane/c", false},
      {"C:\\Quarvane\\d", "C:/Quarvane/d", false},
      {"a/../b", std::nullopt, false},
      {"..", std::nullopt, false},
      {"/", std::nullopt, true},
      {"", std::nullopt, false},
      {"...", "...", false},
  };
  for (const Case& c : cases) {
    // The rows cover mixed and repeated separators, a drive letter that stays an ordinary piece,
    // and "..." which, unlike "..", is a plain name.
    std::optional<PluginEntryPath> got = plugin_entry_path(c.name);
    // ASSERT stops the test here, so the dereference of `relative` below happens only when both
    // sides have a value.
    ASSERT_EQ(got.has_value(), c.relative.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->relative.generic_string(), *c.relative) << c.name;
      EXPECT_EQ(got->folder, c.folder) << c.name;
    }
  }
  EXPECT_TRUE(lies_below("/p/.Quarvane.new", "/p/.Quarvane.new/Quarvane/x"));
  // A path equal to the base is not below it.
  EXPECT_FALSE(lies_below("/p/.Quarvane.new", "/p/.Quarvane.new"));
  // The leading components match, so only the check of the remaining pieces refuses this one.
  EXPECT_FALSE(lies_below("/p/.Quarvane.new", "/p/.Quarvane.new/../x"));
  EXPECT_FALSE(lies_below("/p/.Quarvane.new", "/p/other/x"));
}

TEST(PluginMarkerTest, WritesThePrettyFormAtomically) {
  quarvane::testing::TempDir project;
  // The plugin folder is created first because the marker is written inside it.
  fs::create_directories(plugin_dir(project.path()));
  InstalledMarker marker{"1.2.0", "5.4", "ABCdef", "1765000000"};
  ASSERT_TRUE(write_installed_marker(project.path(), marker));
  // The exact text fixes the field order, the two-space indent and the absence of a final newline.
  // The digest keeps its letter case.
  EXPECT_EQ(plugin_read_text(installed_marker_path(project.path())),
            "{\n  \"plugin_version\": \"1.2.0\",\n  \"ue_version\": \"5.4\",\n  \"sha256\": "
            "\"ABCdef\",\n  \"installed_at\": \"1765000000\"\n}");
  // Reading back gives an equal marker, so writer and reader agree on the field names.
  EXPECT_EQ(read_installed_marker(project.path()), marker);
  // The marker is the only file in the folder, so no temporary file from the write is left.
  EXPECT_EQ(plugin_tree(plugin_dir(project.path())),
            std::set<std::string>{".quarvane-plugin.json"});
}

TEST(PluginMarkerTest, ReadsOnlyAWholeValidObject) {
  struct Case {
    std::string text;
    // Empty means that the text must be read as no marker at all.
    std::optional<InstalledMarker> marker;
  };
  // A missing installed_at becomes an empty string, and unknown fields, field order and outer
  // whitespace do not matter. A missing digest, a number in place of a string, text after the
  // object, an array, invalid UTF-8 and an empty file are refused.
  const Case cases[] = {
      {R"({"plugin_version":"1","ue_version":"5.4","sha256":"ab"})",
       InstalledMarker{"1", "5.4", "ab", ""}},
      {R"( {"sha256":"ab","ue_version":"5.4","plugin_version":"1","extra":[1]} )",
       InstalledMarker{"1", "5.4", "ab", ""}},
      {R"({"plugin_version":"1","ue_version":"5.4"})", std::nullopt},
      {R"({"plugin_version":1,"ue_version":"5.4","sha256":"ab"})", std::nullopt},
      {R"({"plugin_version":"1","ue_version":"5.4","sha256":"ab"} x)", std::nullopt},
      {R"(["1","5.4","ab",""])", std::nullopt},
      {"{\"plugin_version\":\"\xff\",\"ue_version\":\"5.4\",\"sha256\":\"ab\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new project for each text keeps one row's marker from reaching the next.
    quarvane::testing::TempDir project;
    plugin_write_text(installed_marker_path(project.path()), c.text);
    EXPECT_EQ(read_installed_marker(project.path()), c.marker) << c.text;
  }
  // Without a marker file, or even a plugin folder, the answer is empty and not an error.
  quarvane::testing::TempDir none;
  EXPECT_EQ(read_installed_marker(none.path()), std::nullopt);
}

TEST(ReservedPluginPathTest, MarksTheClientsOwnPluginFolderOnly) {
  // The pieces "Plugins" and "Quarvane" must follow each other, at the top or deeper, with the
  // same letter case and as whole names. That is why "PluginsExtra"-like neighbours such as
  // "MyPlugins/Quarvane/x" and "Plugins/QuarvaneExtra/x" are not reserved.
  const std::pair<std::string_view, bool> cases[] = {
      {"Plugins/Quarvane", true},
      {"///Plugins/Quarvane/Binaries/Win64/x.dll", true},
      {"Game/Plugins/Quarvane", true},
      {"Game/Plugins/Quarvane/Quarvane.uplugin", true},
      {"Plugins/QuarvaneExtra/x", false},
      {"Plugins/quarvane/x", false},
      {"MyPlugins/Quarvane/x", false},
      {"Plugins/Other/Quarvane.uplugin", false},
      {"", false},
  };
  // Failures print the path, since the rows have no names of their own.
  for (const auto& [path, reserved] : cases)
    EXPECT_EQ(is_reserved_plugin_path(path), reserved) << path;
}

}  // namespace
}  // namespace quarvane::desktop
