// The page's own downloads: which addresses the window saves, the name a
// saved report gets, and the step that puts it in the download folder.
#include "desktop/shell/page_download.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

TEST(PageDownloadTest, OnlyTheApplicationsOwnBlobAddressesDownload) {
  struct Case {
    std::string_view uri;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"quarvane://localhost", NavigationVerdict::kStay},
      {"quarvane://localhost/admin", NavigationVerdict::kStay},
      {"blob:quarvane://localhost/6f1c2a9e-0d4b-4c55-9a55-2d1f0e6b7a10",
       NavigationVerdict::kDownload},
      {"blob:quarvane://localhost/", NavigationVerdict::kRefuse},
      {"blob:quarvane://localhost.evil.test/6f1c", NavigationVerdict::kRefuse},
      {"blob:https://example.test/6f1c", NavigationVerdict::kRefuse},
      {"blob:null/6f1c", NavigationVerdict::kRefuse},
      {"https://example.test/report.json", NavigationVerdict::kRefuse},
      {"data:application/json,{}", NavigationVerdict::kRefuse},
      {"file:///etc/passwd", NavigationVerdict::kRefuse},
      {"quarvane://localhost.evil.test/", NavigationVerdict::kRefuse},
      {"", NavigationVerdict::kRefuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(navigation_verdict(c.uri), c.verdict) << c.uri;
}

// Only the part after the last slash or backslash counts, and a leading dot and trailing dots and
// spaces go, so ../../.bashrc gives bashrc. Control characters vanish, reserved ones become one
// underscore each, and a name with nothing left becomes download.
TEST(PageDownloadTest, ASuggestedNameBecomesOnePlainFileName) {
  struct Case {
    std::string_view suggested;
    std::string_view name;
  };
  const Case cases[] = {
      {"activity-report-2026-01-01-to-2026-01-31.json",
       "activity-report-2026-01-01-to-2026-01-31.json"},
      {"../../.bashrc", "bashrc"},
      {"/etc/cron.d/job", "job"},
      {"..\\..\\Startup\\run.bat", "run.bat"},
      {"..", "download"},
      {"", "download"},
      {" . ", "download"},
      {"re\nport\x01.json", "report.json"},
      {"a<b>c:d\"e|f?g*.json", "a_b_c_d_e_f_g_.json"},
      {"report.json. ", "report.json"},
      {"rapport d'activité.json", "rapport d'activité.json"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(safe_download_name(c.suggested), c.name) << c.suggested;

  // Long names are cut to 255 bytes without splitting a character.
  std::string long_name;
  // Two bytes per é make 400 bytes. Byte 255 would be the first half of the 128th character, so
  // the cut falls at 254, after 127 whole ones.
  for (int i = 0; i < 200; ++i)
    long_name += "é";
  std::string cut = safe_download_name(long_name);
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(cut, long_name.substr(0, 254));
}

TEST(PageDownloadTest, FolderAndNumberedNames) {
  // An absolute folder is used as given; an absent or relative one gives way to Downloads under
  // the home folder, and with neither there is no folder.
  EXPECT_EQ(download_folder("/home/ada/Téléchargements", "/home/ada"),
            std::filesystem::path("/home/ada/Téléchargements"));
  EXPECT_EQ(download_folder(nullptr, "/home/ada"), std::filesystem::path("/home/ada/Downloads"));
  EXPECT_EQ(download_folder("relative", "/home/ada"), std::filesystem::path("/home/ada/Downloads"));
  EXPECT_EQ(download_folder(nullptr, nullptr), std::nullopt);
  // Zero means the plain name. Higher numbers go before the last dot, so archive.tar.gz becomes
  // archive.tar (2).gz, and a name without a dot gets the number at its end.
  EXPECT_EQ(numbered_name("report.json", 0), "report.json");
  EXPECT_EQ(numbered_name("report.json", 1), "report (1).json");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
}

// A file that cannot be opened reads as empty text, so a match with non-empty text also shows that
// the file exists.
std::string page_download_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void page_download_write(const std::filesystem::path& path, std::string_view text) {
  // The unnamed stream closes at the end of this statement, so the bytes are written out before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PageDownloadTest, PublishingNeverReplacesAFileAlreadyThere) {
  testing::TempDir dir;
  // With the plain name and number 1 both taken, the first free name is report (2).json.
  page_download_write(dir.path() / "report.json", "the user's own");
  page_download_write(dir.path() / "report (1).json", "an earlier report");

  std::filesystem::path partial = partial_path(dir.path(), "report.json");
  EXPECT_TRUE(partial.filename().string().starts_with(".report.json."));
  page_download_write(partial, "{\"new\":true}");
  auto saved = publish_download(partial, dir.path(), "report.json");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved, dir.path() / "report (2).json");
  EXPECT_EQ(page_download_read(*saved), "{\"new\":true}");
  EXPECT_EQ(page_download_read(dir.path() / "report.json"), "the user's own");
  EXPECT_EQ(page_download_read(dir.path() / "report (1).json"), "an earlier report");
  EXPECT_FALSE(std::filesystem::exists(partial));

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // Two earlier files and the saved one: no leftover remains under another name.
  EXPECT_EQ(names.size(), 3u);
}

TEST(PageDownloadTest, AFailedPublishLeavesNoPartialFile) {
  testing::TempDir dir;
  std::filesystem::path partial = partial_path(dir.path(), "report.json");
  page_download_write(partial, "{}");
  // The folder "missing" is not created, so publishing has to fail; the partial lies in its
  // parent, which must end up empty.
  auto saved = publish_download(partial, dir.path() / "missing", "report.json");
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace quarvane::desktop
