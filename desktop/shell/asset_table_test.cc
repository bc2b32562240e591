/*
 * Tests asset lookup, decompression, content types and policy text, first on a four-entry table
 * built in memory, then on the table compiled into the program. The fixture compresses its own
 * short texts, so the keys and bytes to expect are known exactly. The tests on the embedded table
 * decompress its document and stylesheet and compare the names written there with the keys stored.
 * They pin exact counts, so a change to the interface's fonts, scripts or styles must be matched
 * here.
 */
#include "desktop/shell/asset_table.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "desktop/shell/app_context.h"

namespace quarvane::desktop {
namespace {

std::vector<std::uint8_t> pack(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // The encoder reads this as the room available and overwrites it with the bytes written, which
  // is why the buffer is cut to it afterwards.
  std::size_t size = out.size();
  // EXPECT is needed here: the ASSERT macros return without a value, which a function returning a
  // vector cannot do.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small table of the same shape as the embedded one.
class AssetTableTest : public ::testing::Test {
 protected:
  // Declaration order matters in this fixture: the entries view these buffers and the table views
  // the three lists below, so each must be built before what points into it and must not be
  // resized later.
  std::vector<std::uint8_t> js_ = pack("console.log(1)");
  std::vector<std::uint8_t> html_ = pack("<!doctype html><title>Quarvane</title>");
  std::vector<std::uint8_t> docs_ = pack("<p>docs</p>");
  std::vector<std::uint8_t> svg_ = pack("<svg/>");
  // Listed in byte order of the key, as the binary search in find requires.
  std::vector<AssetEntry> entries_ = {{"/assets/index-AbCd1234.js", js_},
                                      {"/docs/index.html", docs_},
                                      {"/index.html", html_},
                                      {"/quarvane-logo.svg", svg_}};
  std::vector<CspHash> global_ = {{CspHashKind::kScript, "'sha256-abc='"}};
  // Both lists are empty, so a document's policy gains the global hash alone.
  std::vector<DocumentHashes> documents_ = {{"/docs/index.html", {}}, {"/index.html", {}}};
  AssetTable table_{entries_, global_, documents_};
};

TEST_F(AssetTableTest, LookupOrderFallsBackToTheDocument) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Traced for "/docs": the key itself and "/docs.html" miss, then "/docs/index.html" hits.
  // "/workspace" misses all three and ends at "/index.html".
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/quarvane-logo.svg", "/quarvane-logo.svg"},
      {"/workspace", "/index.html"},
      {"/admin/users", "/index.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/index", "/docs/index.html"},
      {"/INDEX.HTML", "/index.html"},  // keys are case-sensitive: falls back
  };
  for (const Case& c : cases) {
    const AssetEntry* e = resolve_asset(table_, c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->key, c.key) << c.path;
  }
}

TEST_F(AssetTableTest, MissingDocumentMissesEverything) {
  // With just the script left, the last fallback, "/index.html", misses too. The copied entry
  // still views the fixture's buffer.
  std::vector<AssetEntry> without_document = {entries_[0]};
  AssetTable table{without_document, global_, {}};
  EXPECT_EQ(resolve_asset(table, "/workspace"), nullptr);
}

TEST_F(AssetTableTest, ServesDecompressedBytes) {
  auto bytes = decompress_asset(*table_.find("/index.html"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "<!doctype html><title>Quarvane</title>");
  // Half a stream stops before its end marker; this must come back as an error, not as shortened
  // text.
  std::vector<std::uint8_t> damaged(js_.begin(), js_.begin() + js_.size() / 2);
  EXPECT_FALSE(decompress_asset(AssetEntry{"/x.js", damaged}));
}

TEST_F(AssetTableTest, ContentTypes) {
  // The type comes from the key alone, so these keys need not be in a table.
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-AbCd1234.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-AbCd1234.css"), "text/css");
  EXPECT_EQ(content_type_for("/quarvane-logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/assets/inter-latin-400-normal-AbCd1234.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/assets/inter-latin-400-normal-AbCd1234.woff"), "font/woff");
}

TEST_F(AssetTableTest, DocumentPolicyAddsTheScriptHashAfterSelf) {
  // The hash is of the script kind, so it joins script-src behind 'self' while style-src stays as
  // configured. The whole string is compared, which also pins the order of the directives.
  std::string csp = csp_for_document(kContentSecurityPolicy, table_, "/index.html");
  EXPECT_EQ(
      csp,
      "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; connect-src 'self' https: http://localhost:* http://127.0.0.1:* "
      "http://ipc.localhost; font-src 'self' data:");
}

TEST(EmbeddedAssetTableTest, HoldsTheBuiltInterface) {
  const AssetTable& table = embedded_asset_table();
  ASSERT_NE(table.find("/index.html"), nullptr);
  ASSERT_NE(table.find("/quarvane-logo.svg"), nullptr);
  // Checked because find is a binary search: a key out of order could be missed though it is
  // present.
  EXPECT_TRUE(
      std::is_sorted(table.entries.begin(), table.entries.end(),
                     [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
  // One module script, one stylesheet, both named by the document.
  auto html = decompress_asset(*table.find("/index.html"));
  ASSERT_TRUE(html);
  int scripts = 0, styles = 0;
  // Each key must stand in the document letter for letter, since that is the address the page will
  // request.
  for (const AssetEntry& e : table.entries) {
    if (e.key.ends_with(".js")) {
      ++scripts;
      EXPECT_TRUE(e.key.starts_with("/assets/index-")) << e.key;
      EXPECT_NE(html->find(std::string(e.key)), std::string::npos);
    }
    if (e.key.ends_with(".css")) {
      ++styles;
      EXPECT_TRUE(e.key.starts_with("/assets/index-")) << e.key;
      EXPECT_NE(html->find(std::string(e.key)), std::string::npos);
    }
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(html->find("<script>"), std::string::npos);  // no inline script
  ASSERT_EQ(table.global_hashes.size(), 1u);
  EXPECT_TRUE(table.global_hashes[0].source.starts_with("'sha256-"));
  // 8 characters for the opening quote and "sha256-", 44 for a 32-byte digest in base64, 1 for the
  // closing quote.
  EXPECT_EQ(table.global_hashes[0].source.size(), 8u + 44u + 1u);
  EXPECT_TRUE(table.hashes_of("/index.html").empty());
}

// "/assets/<family>-<subset>-<weight>-normal-<8-char tag>.<format>" without
// the tag; nothing when `key` is not a font key of that form.
std::optional<std::string> font_key_without_tag(std::string_view key) {
  // An empty format marks a key that has neither extension.
  std::string_view format = key.ends_with(".woff2")  ? ".woff2"
                            : key.ends_with(".woff") ? ".woff"
                                                     : "";
  if (format.empty() || !key.starts_with("/assets/"))
    return std::nullopt;
  std::string_view stem = key.substr(0, key.size() - format.size());
  constexpr std::string_view kNormal = "-normal-";
  // The length is tested first because the subtraction in substr would wrap around on a stem
  // shorter than 16 characters.
  if (stem.size() < kNormal.size() + 8 ||
      stem.substr(stem.size() - 8 - kNormal.size(), kNormal.size()) != kNormal) {
    return std::nullopt;
  }
  // "/assets/inter-latin-400-normal-AbCd1234.woff2" becomes
  // "/assets/inter-latin-400-normal-woff2": tag and dot are dropped, the form in which the
  // expected names are built below.
  return std::string(stem.substr(0, stem.size() - 8)) + std::string(format.substr(1));
}

TEST(EmbeddedAssetTableTest, CarriesTheFontGridAndTheStylesheetNamesEveryFontKey) {
  const AssetTable& table = embedded_asset_table();
  // The document, the script, the stylesheet, the logo and 92 font files.
  EXPECT_EQ(table.entries.size(), 96u);

  struct Family {
    std::string name;
    std::vector<std::string> subsets;
    std::vector<int> weights;
  };
  // Two formats each: inter gives 7 x 4 x 2 = 56 files, space-grotesk 3 x 3 x 2 = 18, and
  // jetbrains-mono 5 x 2 x 2 = 20 less the 2 left out below, 92 in all.
  const Family families[] = {
      {"inter",
       {"cyrillic", "cyrillic-ext", "greek", "greek-ext", "latin", "latin-ext", "vietnamese"},
       {400, 500, 600, 700}},
      {"space-grotesk", {"latin", "latin-ext", "vietnamese"}, {500, 600, 700}},
      {"jetbrains-mono", {"cyrillic", "greek", "latin", "latin-ext", "vietnamese"}, {400, 500}},
  };
  std::vector<std::string> expected;
  for (const Family& f : families) {
    for (const std::string& subset : f.subsets) {
      for (int weight : f.weights) {
        std::string stem =
            "/assets/" + f.name + "-" + subset + "-" + std::to_string(weight) + "-normal-";
        // JetBrains Mono's Vietnamese WOFF2 files travel inside the stylesheet.
        if (!(f.name == "jetbrains-mono" && subset == "vietnamese"))
          expected.push_back(stem + "woff2");
        expected.push_back(stem + "woff");
      }
    }
  }
  // The names without tags are compared with the grid; the full keys are kept for lookups and for
  // the search in the stylesheet.
  std::vector<std::string> fonts;
  std::vector<std::string_view> font_keys;
  for (const AssetEntry& e : table.entries) {
    if (auto stripped = font_key_without_tag(e.key)) {
      fonts.push_back(*stripped);
      font_keys.push_back(e.key);
    }
  }
  // The grid is built family by family, so both lists are sorted before comparing. A missing,
  // extra or repeated font then fails.
  std::sort(expected.begin(), expected.end());
  std::sort(fonts.begin(), fonts.end());
  EXPECT_EQ(fonts, expected);
  ASSERT_EQ(font_keys.size(), 92u);

  // A font resolves under its own key, with the type the window serves it with.
  const AssetEntry* latin = nullptr;
  // The tag is not known here, so the key is found by its prefix; the weight in it keeps latin-ext
  // out.
  for (std::string_view key : font_keys) {
    if (key.starts_with("/assets/inter-latin-400-normal-") && key.ends_with(".woff2"))
      latin = table.find(key);
  }
  ASSERT_NE(latin, nullptr);
  // Pointers are compared: the very same entry must come back, not the document as a fallback.
  EXPECT_EQ(resolve_asset(table, latin->key), latin);
  EXPECT_EQ(content_type_for(latin->key), "font/woff2");
  auto bytes = decompress_asset(*latin);
  ASSERT_TRUE(bytes);
  // The four-byte signature that opens a WOFF2 file.
  EXPECT_TRUE(bytes->starts_with("wOF2"));

  // The stylesheet: 49 faces, every font asset named by its exact key, and
  // the six smallest files inline.
  const AssetEntry* css = nullptr;
  for (const AssetEntry& e : table.entries) {
    if (e.key.ends_with(".css"))
      css = &e;
  }
  ASSERT_NE(css, nullptr);
  auto sheet = decompress_asset(*css);
  ASSERT_TRUE(sheet);
  auto count = [&](std::string_view needle) {
    int n = 0;
    for (std::size_t at = sheet->find(needle); at != std::string::npos;
         at = sheet->find(needle, at + 1))
      ++n;
    return n;
  };
  // The 92 files and 6 inline sources make 98, twice the 49 faces.
  EXPECT_EQ(count("@font-face"), 49);
  EXPECT_EQ(count("font-display:swap"), 49);
  EXPECT_EQ(count("unicode-range:"), 49);
  EXPECT_EQ(count("url(data:font/woff2;base64,"), 4);
  EXPECT_EQ(count("url(data:font/woff;base64,"), 2);
  for (std::string_view key : font_keys) {
    // The closing parenthesis ends the match at the key's end, so a ".woff" key cannot be counted
    // inside a ".woff2" one.
    EXPECT_EQ(count("url(" + std::string(key) + ")"), 1) << key;
  }
}

}  // namespace
}  // namespace quarvane::desktop
