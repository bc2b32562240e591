/*
 * Pins down how typed paths become repository-relative ones: text helpers in tables, resolution
 * against a temporary workspace on disk, and matching against checkout records or a server
 * listing. The fixture builds its folder tree anew for each test, and its resolve() passes the
 * same root, canonical root and note stream to the code under test. Expected notes and most errors
 * are compared as full texts, so rewording a message breaks a test here. The last test joins disk,
 * checkout records and guessing, and needs the process's current folder to be changed while it
 * runs.
 */
#include "cli/workspace/path_resolution.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"
#include "workspace/unicode_text.h"

namespace quarvane::cli {
namespace {

namespace fs = std::filesystem;

TEST(NormalizeRepoPath, Table) {
  // Slashes are turned first, so ".\" is removed like "./". Only whole leading "./" pieces go: "."
  // has no slash and stays, "./" becomes empty, and the inner "./" and "//" of "a/./b//c" are
  // kept.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {".\\Content\\Maps\\A.umap", "Content/Maps/A.umap"},
      {"././x", "x"},
      {"../x", "../x"},
      {"a/./b//c", "a/./b//c"},
      {".", "."},
      {"./", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(normalize_repo_path(in), out) << in;
}

TEST(IsExplicitlyRelative, Table) {
  // The slash is part of the prefix, so a bare "." or ".." is false, and so are names that merely
  // start with dots, such as ".a/b" and "...".
  const std::pair<std::string_view, bool> cases[] = {
      {"./a", true}, {".\\a", true}, {"../a", true}, {"..\\a", true}, {"./", true},
      {".", false},  {"..", false},  {"a/b", false}, {".a/b", false}, {"...", false},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(is_explicitly_relative(in), out) << in;
}

// A workspace with a subfolder Sub, for the resolution rules.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    // The temporary folder may itself be reached through a link, so the canonical form is kept
    // beside the plain root; the inside-the-workspace decision needs it.
    canonical_ = fs::canonical(root_);
    touch("Config/A.ini");
    // The same relative name exists at the root and below Sub, which gives "Config/A.ini" typed in
    // Sub two readings.
    touch("Sub/Config/A.ini");
    touch("Content/Maps/A.umap");
    fs::create_directories(root_ / "Sub/Empty");
  }
  void touch(const std::string& path) {
    // An output stream creates no folders, so the parents must exist first. The temporary stream
    // closes at the end of its statement, leaving the file written before the test goes on.
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << "x";
  }
  CliResult<std::optional<std::string>> resolve(const fs::path& cwd, std::string_view arg) {
    // Cleared on each call, so notes_ holds only what the latest resolve() wrote.
    notes_.str("");
    return resolve_path_arg(cwd, root_, canonical_, arg, notes_);
  }

  testing::TempDir dir_;
  fs::path root_, canonical_;
  std::ostringstream notes_;
};

TEST_F(ResolveTest, RootWinsOverCurrentFolderWithANote) {
  auto r = resolve(root_ / "Sub", "Config/A.ini");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "Config/A.ini");
  EXPECT_EQ(notes_.str(),
            "note: 'Config/A.ini' resolved relative to the workspace root; use './Config/A.ini' "
            "for the file in the current directory\n");

  // The "./" rules out the root reading, so the file in Sub is taken and there is no choice to
  // report.
  r = resolve(root_ / "Sub", "./Config/A.ini");
  EXPECT_EQ(*r, "Sub/Config/A.ini");
  EXPECT_EQ(notes_.str(), "");

  // Run from the root, both candidates are the same file, and two equal readings must not produce
  // a note.
  r = resolve(root_, "Config\\A.ini");
  EXPECT_EQ(*r, "Config/A.ini");
  EXPECT_EQ(notes_.str(), "");
}

TEST_F(ResolveTest, OnlyOneCandidateExists) {
  EXPECT_EQ(*resolve(root_ / "Sub", "Content/Maps/A.umap"), "Content/Maps/A.umap");
  EXPECT_EQ(*resolve(root_ / "Sub/Config", "A.ini"), "Sub/Config/A.ini");
  EXPECT_EQ(*resolve(root_, (root_ / "Config/A.ini").string()), "Config/A.ini");
  EXPECT_EQ(*resolve(root_ / "Sub", "../Config/A.ini"), "Config/A.ini");
  EXPECT_EQ(notes_.str(), "");
}

TEST_F(ResolveTest, LinksOnTheWayToWhatAnArgumentNames) {
  testing::TempDir outside;
  fs::create_symlink(outside.path(), root_ / "Linked");
  fs::create_symlink(root_ / "Config/A.ini", root_ / "Sub/Alias.ini");
  // A dangling link has no target, yet it is itself an entry on disk. It must be reported, which a
  // check that follows links would miss.
  fs::create_symlink("nowhere", root_ / "Content/Dangling.uasset");
  struct Case {
    fs::path cwd;
    std::string arg;
    std::optional<std::string> link;
  };
  // A link is named by where it stands below the root, not by its target, and nothing after it
  // matters: "Linked/secret.txt" gives "Linked" though no such file exists. "Alias.ini" typed in
  // Sub is not at the root, so the current folder's entry is examined. "Content/Missing/x.uasset"
  // ends at the absent folder without meeting a link.
  const Case cases[] = {
      {root_, "Config/A.ini", std::nullopt},
      {root_, "Linked/secret.txt", "Linked"},
      {root_, "Linked", "Linked"},
      {root_ / "Sub", "Alias.ini", "Sub/Alias.ini"},
      {root_ / "Sub", "./Alias.ini", "Sub/Alias.ini"},
      {root_ / "Sub", "../Linked/x", "Linked"},
      {root_, (root_ / "Linked/x").string(), "Linked"},
      {root_, "Content\\Dangling.uasset", "Content/Dangling.uasset"},
      {root_, "Content/Missing/x.uasset", std::nullopt},
      {root_, (outside / "x").string(), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(link_in_argument(c.cwd, root_, c.arg), c.link) << c.arg;
  EXPECT_EQ(first_link_below(root_, "Linked/a/b"), "Linked");
  EXPECT_EQ(first_link_below(root_, "Content/Maps/A.umap"), std::nullopt);
}

// The result has two layers: the outer one holds success or an error, the inner one a path or
// nothing. An absent file is a success with nothing inside.
TEST_F(ResolveTest, MissingFilesAreNotErrors) {
  EXPECT_EQ(*resolve(root_, "Nope/x.txt"), std::nullopt);
  EXPECT_EQ(*resolve(root_, "./Nope"), std::nullopt);
  EXPECT_EQ(*resolve(root_, (root_ / "Nope").string()), std::nullopt);
}

TEST_F(ResolveTest, Errors) {
  testing::TempDir other;
  std::ofstream(other / "f.txt") << "x";
  // "outside_link/f.txt" looks as if it lay below the root, but its canonical form is in the other
  // folder, so it must be refused.
  fs::create_symlink(other.path(), root_ / "outside_link");
  // White space alone counts as an empty argument. The other messages repeat the argument as
  // typed, not its resolved form.
  const std::pair<std::string, std::string> cases[] = {
      {"  ", "empty file path"},
      {".", "'.' is a directory: quarvane commands operate on files"},
      {"Sub/Empty", "'Sub/Empty' is a directory: quarvane commands operate on files"},
      {(other / "f.txt").string(), "path is outside the workspace: " + (other / "f.txt").string()},
      {"outside_link/f.txt", "path is outside the workspace: outside_link/f.txt"},
  };
  for (const auto& [arg, text] : cases) {
    auto r = resolve(root_, arg);
    ASSERT_FALSE(r.has_value()) << arg;
    EXPECT_EQ(r.error().kind(), CliError::Kind::kOther);
    EXPECT_EQ(r.error().text(), text);
  }
}

TEST_F(ResolveTest, MissingPathCandidates) {
  // Both Config and Sub/Config exist, so both readings are kept, the root's first. Callers that
  // take the first one depend on this order.
  auto r = resolve_missing_path(root_ / "Sub", root_, canonical_, "Config/New.txt");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::string>{"Config/New.txt", "Sub/Config/New.txt"}));

  // NewFolder does not exist, so neither reading has a parent to build on. The list is empty, but
  // that is no error.
  r = resolve_missing_path(root_, root_, canonical_, "NewFolder/B.txt");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());

  r = resolve_missing_path(root_, root_, canonical_, "Content/maps/../Maps/new.UMAP");
  EXPECT_TRUE(r->empty());  // "Content/maps" does not exist on this file system

  // The trailing "." is dropped before the last name is taken, leaving "A.txt" with the parent
  // Config.
  r = resolve_missing_path(root_, root_, canonical_, "Config/A.txt/.");
  EXPECT_EQ(*r, (std::vector<std::string>{"Config/A.txt"}));

  // The parent here is the folder above the root. It exists, so the call fails at once instead of
  // skipping the candidate.
  r = resolve_missing_path(root_, root_, canonical_, "../B.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "path is outside the workspace: ../B.txt");

  // None of these ends in a file name: "a/.." ends in a step up and "/" is only the root.
  for (std::string_view bad : {"", ".", "a/..", "/"}) {
    auto e = resolve_missing_path(root_, root_, canonical_, bad);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().text(), "invalid file path: " + std::string(bad));
  }
}

TEST(MatchCheckedOutPath, ExactThenCaseInsensitive) {
  // The first two entries differ only in case, so any third casing of them is ambiguous. The last
  // literal is split because a hex escape takes in every hex digit after it, and the "e" would
  // otherwise become part of "\x9F".
  const workspace::CheckedOutSet set = {"Content/A.uasset", "content/a.uasset",
                                        "Maps/\xC3\xA9t\xC3\xA9.txt",
                                        "Maps/stra\xC3\x9F"
                                        "e.txt"};
  auto m = match_checked_out_path(set, std::vector<std::string>{"content/a.uasset"});
  EXPECT_EQ(*m, "content/a.uasset");

  m = match_checked_out_path(set, std::vector<std::string>{"CONTENT/A.UASSET"});
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(),
            "'CONTENT/A.UASSET' is ambiguous: it matches multiple checked-out files "
            "(Content/A.uasset, content/a.uasset). Use the exact path casing.");

  // Lowercasing reaches beyond ASCII: the capital E with acute accent finds the recorded small
  // one.
  m = match_checked_out_path(set, std::vector<std::string>{"MAPS/\xC3\x89T\xC3\x89.TXT"});
  EXPECT_EQ(*m, "Maps/\xC3\xA9t\xC3\xA9.txt");
  // The sharp s is already lowercase and is not expanded to "ss", so these two spellings stay
  // different files.
  m = match_checked_out_path(set, std::vector<std::string>{"Maps/STRASSE.txt"});
  EXPECT_EQ(*m, std::nullopt);
  // An exact match of a later candidate beats a case-insensitive one of an earlier.
  m = match_checked_out_path(
      set, std::vector<std::string>{"maps/\xC3\xA9t\xC3\xA9.txt", "content/a.uasset"});
  EXPECT_EQ(*m, "content/a.uasset");
}

TEST(MatchServerPath, UsesTheShownTextAndListOrder) {
  // The entries that collide stand in listing order, and the ambiguity message must name them in
  // that order.
  const std::vector<std::string> list = {"b/X.txt", "A/x.txt", "a/X.txt", "dup.txt", "dup.txt"};
  auto m = match_server_path(list, std::vector<std::string>{"a/x.TXT"}, "typed\\a\\x.TXT");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(),
            "'typed\\a\\x.TXT' is ambiguous: it matches multiple server files (A/x.txt, a/X.txt). "
            "Use the exact path casing.");
  EXPECT_EQ(*match_server_path(list, std::vector<std::string>{"B/x.txt"}, ""), "b/X.txt");
  EXPECT_EQ(*match_server_path(list, std::vector<std::string>{"dup.txt"}, ""), "dup.txt");
  // Without an exact match the entries are counted, not the distinct spellings, so the doubled
  // "dup.txt" is ambiguous here although the exact lookup above accepts it.
  EXPECT_FALSE(match_server_path(list, std::vector<std::string>{"DUP.txt"}, "").has_value());
  EXPECT_EQ(*match_server_path(list, std::vector<std::string>{"none"}, ""), std::nullopt);
}

TEST(MatchServerPaths, AgreesWithTheOneOffForm) {
  const std::vector<std::string> list = {"b/X.txt", "A/x.txt", "a/X.txt",
                                         "dup.txt", "dup.txt", "\xC3\xA9t\xC3\xA9.txt"};
  // Covers unique, ambiguous, exact, non-ASCII, absent and empty requests. In "exact wins" the
  // first candidate would match "b/X.txt" ignoring case, but the exact "A/x.txt" of the second
  // must be taken.
  const std::vector<PathMatchRequest> requests = {
      {{"a/x.TXT"}, "shown one"},
      {{"B/x.txt"}, "b"},
      {{"DUP.txt"}, "d"},
      {{"none", "dup.txt"}, "n"},
      {{"b/x.txt", "A/x.txt"}, "exact wins"},
      {{"\xC3\x89T\xC3\x89.txt"}, "e"},
      {{"nothing"}, "z"},
      {{}, "empty"},
  };
  const auto batch = match_server_paths(list, requests);
  ASSERT_EQ(batch.size(), requests.size());
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const auto one = match_server_path(list, requests[r].candidates, requests[r].shown);
    // The states are compared first and the test stops if they differ, because reading a value
    // from a failed result, or an error from a good one, is undefined.
    ASSERT_EQ(batch[r].has_value(), one.has_value()) << r;
    if (one) {
      EXPECT_EQ(*batch[r], *one) << r;
    } else {
      EXPECT_EQ(batch[r].error().text(), one.error().text()) << r;
    }
  }
  // Fixed expectations as well, since the loop alone would pass if both forms gave the same wrong
  // answer.
  EXPECT_EQ(*batch[4], "A/x.txt");
  EXPECT_EQ(*batch[5], "\xC3\xA9t\xC3\xA9.txt");
}

TEST(UnicodeLowercase, DefaultMappingNotFolding) {
  // One code point becomes two: a plain "i" followed by the combining dot above, U+0307.
  EXPECT_EQ(workspace::unicode_lowercase("\xC4\xB0"), "i\xCC\x87");  // U+0130
  // The mapping depends on position: a capital sigma at the end of a word becomes the final form,
  // the others the ordinary small one.
  EXPECT_EQ(workspace::unicode_lowercase("\xCE\xA3\xCE\x91\xCE\xA3"),
            "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας
  EXPECT_EQ(workspace::unicode_lowercase("STRASSE"), "strasse");
  EXPECT_EQ(workspace::unicode_lowercase("stra\xC3\x9F"
                                         "e"),
            "stra\xC3\x9F"
            "e");
  EXPECT_EQ(workspace::unicode_lowercase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

// Runs a block with the process's current folder set to `folder`.
class CurrentFolder {
 public:
  // The old folder is saved before the body changes it. The current folder belongs to the whole
  // process, so other threads see the change too.
  explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Restores the folder even when a failed ASSERT returns early. As a local of the test body, the
  // guard also ends before the fixture's temporary folder does.
  ~CurrentFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(ResolveTest, ResolvePathArgsPrefersDiskThenCheckoutsThenGuess) {
  fs::create_directories(root_ / ".quarvane");
  // Neither file is created on disk, so these two can be found only through the checkout records.
  const std::vector<std::string> add = {"Content/Gone.uasset", "Deleted/Old.txt"};
  workspace::update_checkouts(root_, "ws", add, {});
  workspace::LoadedWorkspace ws;
  ws.root = root_;
  ws.workspace_id = "ws";

  CurrentFolder in(root_ / "Sub");
  // Six arguments give five results: the first two name the same file and are listed once.
  // "content/gone.UASSET" takes the recorded casing. "Config/Fresh.ini" is neither on disk nor
  // recorded, so the guess uses the root's existing Config folder, and "Nowhere/x", without an
  // existing parent, stays as typed.
  const std::vector<std::string> args = {"../Config/A.ini",     (root_ / "Config/A.ini").string(),
                                         "content/gone.UASSET", "Deleted/Old.txt",
                                         "Config/Fresh.ini",    "Nowhere/x"};
  auto paths = resolve_path_args(ws, args, notes_);
  ASSERT_TRUE(paths.has_value()) << paths.error().message();
  EXPECT_EQ(*paths, (std::vector<std::string>{"Config/A.ini", "Content/Gone.uasset",
                                              "Deleted/Old.txt", "Config/Fresh.ini", "Nowhere/x"}));

  EXPECT_EQ(resolve_single_path(root_, "./Config/A.ini", notes_), "Sub/Config/A.ini");
  // No such file exists, so the result is only the normalized text. Unlike the line above, it
  // gains no "Sub/" from the current folder.
  EXPECT_EQ(resolve_single_path(root_, ".\\Missing\\f.txt", notes_), "Missing/f.txt");
}

}  // namespace
}  // namespace quarvane::cli
