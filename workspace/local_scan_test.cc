/*
 * Builds small workspace trees in temporary folders and compares what the local scan reports with
 * exact expected lists. A test writes files and links, adds an ignore file where it needs rules
 * other than the defaults, and then runs the plain scan, the form that also reads attributes, or
 * both. Results are compared sorted or as maps, so the order in which the scan reports files does
 * not matter.
 */
#include "workspace/local_scan.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

// The temporary folder serves as the workspace root. GoogleTest builds a new fixture object for
// every test, so no files carry over from one to the next.
class LocalScanTest : public ::testing::Test {
 protected:
  // Creates the missing parent folders first, since an ofstream creates none. Binary mode keeps
  // the size on disk equal to text.size(), which the attribute tests compare against.
  void write(const std::string& path, std::string_view text = "x") const {
    fs::create_directories((dir_.path() / path).parent_path());
    std::ofstream(dir_.path() / path, std::ios::binary) << text;
  }
  // Sorts by byte value, so capitals come before small letters: "Content/real.txt" stands before
  // "alias.txt". Expected lists must be written in that order.
  Paths scan() const {
    Paths found = scan_local_files(dir_.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  testing::TempDir dir_;
};

TEST_F(LocalScanTest, DefaultRulesAndTheMetadataNames) {
  // With no ignore file present the default rules decide. The pairs to watch are Game/Binaries,
  // dropped, against the Binaries below Source/ThirdParty, kept, and .gitattributes at the root,
  // dropped, against Docs/.gitignore, kept. The metadata folder is left out at depth too, as
  // Content/.quarvane/x shows.
  for (const char* path :
       {"Content/Maps/Main.umap", "Saved/Logs/Game.log", "Intermediate/x", "Game/Binaries/a.dll",
        ".quarvane/config.toml", ".git/HEAD", ".gitattributes", ".github/workflows/ci.yml",
        "Docs/.gitignore", "Source/ThirdParty/Lib/Binaries/Win64/lib.dll", "Build.txt",
        "Plugins/Quarvane/Quarvane.uplugin", "Content/.quarvane/x"}) {
    write(path);
  }
  EXPECT_EQ(scan(), (Paths{"Build.txt", "Content/Maps/Main.umap", "Docs/.gitignore",
                           "Source/ThirdParty/Lib/Binaries/Win64/lib.dll"}));
}

TEST_F(LocalScanTest, EmptyIgnoreFileListsTheGeneratedFolders) {
  // An ignore file without a single rule still replaces the defaults, so Saved and Binaries are
  // listed. Plugins/Quarvane and the ignore file itself stay out even then, so their exclusion
  // does not come from the default rules.
  write(".quarvaneignore", "");
  write("Saved/Logs/Game.log");
  write("Binaries/Win64/Game.exe");
  write("Plugins/Quarvane/x");
  EXPECT_EQ(scan(), (Paths{"Binaries/Win64/Game.exe", "Saved/Logs/Game.log"}));
}

// Generated folders are judged once, by "{folder}/dummy": a folder the rules
// drop is never entered, even for a file no pattern names; other folders are
// entered and judged file by file.
TEST_F(LocalScanTest, GeneratedFoldersAreJudgedAtFolderLevel) {
  // "Saved/dummy" matches the probe for the folder Saved, so Saved/Keep.txt is lost although no
  // pattern names it, and so is Game/Saved/Keep.txt. "Other/dummy" has the same form, but Other is
  // not a generated folder, so its file stays. "Game/Build/dummy" leaves the top-level Build
  // alone.
  write(".quarvaneignore", "Saved/dummy\nOther/dummy\nGame/Build/dummy\n");
  write("Saved/Keep.txt");
  write("Other/Keep.txt");
  write("Build/Keep.txt");
  write("Game/Build/Keep.txt");
  write("Game/Saved/Keep.txt");
  EXPECT_EQ(scan(), (Paths{"Build/Keep.txt", "Other/Keep.txt"}));

  const IgnoreRules rules = load_ignore_rules(dir_.path());
  // The empty string is the root and must be entered. "saved" is entered although "Saved" is not,
  // so letter case counts here. The metadata names are refused without a pattern, at the root and
  // below another folder.
  const std::pair<const char*, bool> cases[] = {
      {"Saved", false}, {"Game/Build", false},  {"Build", true}, {"Other", true},
      {".git", false},  {"a/.quarvane", false}, {"", true},      {"saved", true},
  };
  for (const auto& [folder, entered] : cases)
    EXPECT_EQ(scan_enters_folder(rules, folder), entered) << folder;
}

TEST_F(LocalScanTest, WhitelistedPluginBinariesAreEntered) {
  // Both plugins are marked as installed and differ in one point: Bar also has a Source folder.
  // Foo's Binaries are listed and Bar's are not.
  write("Plugins/Foo/Foo.uplugin", "{\"Installed\": true}");
  write("Plugins/Foo/Binaries/Win64/Foo.dll");
  write("Plugins/Bar/Bar.uplugin", "{\"Installed\": true}");
  write("Plugins/Bar/Source/Bar.cpp");
  write("Plugins/Bar/Binaries/Win64/Bar.dll");
  EXPECT_EQ(scan(), (Paths{"Plugins/Bar/Bar.uplugin", "Plugins/Bar/Source/Bar.cpp",
                           "Plugins/Foo/Binaries/Win64/Foo.dll", "Plugins/Foo/Foo.uplugin"}));
}

TEST_F(LocalScanTest, LinksAreNotWalkedInto) {
  testing::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "outside.txt") << "x";
  write("Content/real.txt");
  // If the scan followed this link, Linked/outside.txt would show up in the list.
  fs::create_directory_symlink(elsewhere.path(), dir_.path() / "Linked");
  // A link to a regular file is listed under the link's own name, beside its target.
  fs::create_symlink(dir_.path() / "Content/real.txt", dir_.path() / "alias.txt");
  EXPECT_EQ(scan(), (Paths{"Content/real.txt", "alias.txt"}));
  // A root that does not exist gives an empty list, not a failure.
  EXPECT_TRUE(scan_local_files(dir_.path() / "missing").empty());
}

// Only regular files are files to version: a pipe, a socket, a device or a
// link to one is passed over by both forms of the scan.
TEST_F(LocalScanTest, PipesSocketsAndDevicesAreNoFiles) {
  write("Content/real.txt");
  ASSERT_EQ(::mkfifo((dir_.path() / "Content/pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_.path() / "Content/pipe", dir_.path() / "link-to-pipe");
  fs::create_symlink("/dev/null", dir_.path() / "device");
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  // Zeroed so that the bytes after the copied path end it; the strict comparison below leaves room
  // for at least one of them.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir_.path() / "Content/socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  EXPECT_EQ(scan(), (Paths{"Content/real.txt"}));
  for (unsigned threads : {1u, 3u}) {
    std::vector<ScannedFile> found =
        scan_local_files_with_attributes(dir_.path(), load_ignore_rules(dir_.path()), threads);
    // Must stop here on a mismatch, since found[0] is read next.
    ASSERT_EQ(found.size(), 1u) << threads;
    EXPECT_EQ(found[0].path, "Content/real.txt");
  }
  ::close(listening);
}

// The attributes come from the same walk: the link's target for a link, none
// for a link leading nowhere; the same files as the plain scan.
TEST_F(LocalScanTest, AttributesAreThoseOfTheFileOrItsTarget) {
  // Five bytes, the size expected below for both the file and its link.
  write("Content/real.txt", "12345");
  fs::create_symlink(dir_.path() / "Content/real.txt", dir_.path() / "alias.txt");
  // The target is never created, so the link is listed but has nothing to take attributes from.
  fs::create_symlink(dir_.path() / "gone.txt", dir_.path() / "dangling.txt");
  // Changes the mode from what a new file gets, so a scan reporting a fixed default mode would
  // fail.
  fs::permissions(dir_.path() / "Content/real.txt", fs::perms::owner_write,
                  fs::perm_options::remove);
  std::vector<ScannedFile> found =
      scan_local_files_with_attributes(dir_.path(), load_ignore_rules(dir_.path()));
  std::sort(found.begin(), found.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return a.path < b.path; });
  Paths paths;
  for (const ScannedFile& file : found)
    paths.push_back(file.path);
  EXPECT_EQ(paths, scan());
  // The checks below address the files by position, so the order must hold before they run.
  ASSERT_EQ(paths, (Paths{"Content/real.txt", "alias.txt", "dangling.txt"}));

  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "Content/real.txt").c_str(), &st), 0);
  const ScannedAttributes expected{5, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_mode};
  // found[1] is the link: it must show its target's size of 5 and the target's mode, not its own.
  for (const ScannedFile& file : {found[0], found[1]}) {
    ASSERT_TRUE(file.attributes) << file.path;
    EXPECT_EQ(file.attributes->size, expected.size) << file.path;
    EXPECT_EQ(file.attributes->mtime_seconds, expected.mtime_seconds) << file.path;
    EXPECT_EQ(file.attributes->mtime_nanoseconds, expected.mtime_nanoseconds) << file.path;
    EXPECT_EQ(file.attributes->mode, expected.mode) << file.path;
  }
  EXPECT_FALSE(found[2].attributes);
}

// However many threads read the attributes, each file has its own: every
// file's size is unique, so one read through another folder's descriptor
// (a folder's number reused by the next one opened) shows. Folders hold
// files beside subfolders, and one holds more files than one batch.
TEST_F(LocalScanTest, AttributesAreEachFilesOwnOnAnyNumberOfThreads) {
  std::map<std::string, std::int64_t> sizes;
  std::int64_t next_size = 1;
  // The counter starts at 1 and rises with each file, so a size names exactly one file. The loops
  // below add 600 + 12 * 7 = 684 files, with sizes 1 to 684.
  auto add = [&](const std::string& path) {
    write(path, std::string(static_cast<std::size_t>(next_size), 'x'));
    sizes[path] = next_size++;
  };
  for (int i = 0; i < 600; ++i)
    add("Content/Big/File" + std::to_string(i) + ".uasset");
  for (int folder = 0; folder < 12; ++folder) {
    const std::string base = "Content/Set" + std::to_string(folder);
    for (int i = 0; i < 3; ++i) {
      add(base + "/Asset" + std::to_string(i) + ".uasset");
      add(base + "/Inner" + std::to_string(i) + "/Leaf.uasset");
    }
    add("Top" + std::to_string(folder) + ".txt");
  }
  // Folders without files must add nothing to the result.
  fs::create_directories(dir_.path() / "Content/Empty/Deeper");

  for (unsigned threads : {1u, 2u, 4u, 0u}) {
    std::vector<ScannedFile> found =
        scan_local_files_with_attributes(dir_.path(), load_ignore_rules(dir_.path()), threads);
    std::map<std::string, std::int64_t> seen;
    for (const ScannedFile& file : found) {
      ASSERT_TRUE(file.attributes) << file.path << " on " << threads;
      // emplace refuses a path already seen, so a file reported twice fails here and is not hidden
      // by the map.
      EXPECT_TRUE(seen.emplace(file.path, file.attributes->size).second) << file.path;
    }
    // Comparing whole maps catches a missing file, an extra one and two files with swapped sizes
    // alike.
    EXPECT_EQ(seen, sizes) << threads << " threads";
  }
}

}  // namespace
}  // namespace quarvane::workspace
