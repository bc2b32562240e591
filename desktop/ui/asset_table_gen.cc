// Build step: turns the built interface folder into a C++ source holding the
// asset table (every file Brotli-compressed under its "/"-rooted key, sorted
// by key) and the content-security-policy hashes: one for every script file,
// and one per inline script of each HTML document.
//
//   quarvane-asset-table-gen DIST_DIR OUTPUT.cc
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "common/base64.h"
#include "common/sha256.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string csp_hash(std::string_view bytes) {
  auto digest = quarvane::common::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return "'sha256-" + quarvane::common::base64_encode(std::span<const std::uint8_t>(digest)) + "'";
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = html.find('>', pos);
    if (tag_end == std::string::npos)
      break;
    std::string tag = html.substr(pos, tag_end - pos);
    std::size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos)
      break;
    if (tag.find(" src=") == std::string::npos)
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return out;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIST_DIR OUTPUT.cc\n", argv[0]);
    return 2;
  }
  fs::path dist = argv[1];
  std::map<std::string, fs::path> files;  // sorted by key, byte order
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dist, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file())
      continue;
    files["/" + fs::relative(it->path(), dist).generic_string()] = it->path();
  }
  if (ec || files.empty() || !files.contains("/index.html")) {
    std::fprintf(stderr, "asset table: no built interface in %s\n", dist.c_str());
    return 1;
  }

  std::string src =
      "// Generated from the built web interface; do not edit.\n"
      "#include \"desktop/shell/asset_table.h\"\n\nnamespace quarvane::desktop {\nnamespace {\n\n";
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> doc_hashes;
  std::size_t index = 0;
  for (const auto& [key, path] : files) {
    std::string bytes = read_all(path);
    if (key.ends_with(".js"))
      global_hashes.push_back(csp_hash(bytes));
    if (key.ends_with(".html")) {
      auto& list = doc_hashes[key];
      for (const std::string& script : inline_scripts(bytes))
        list.push_back(csp_hash(script));
    }
    std::string packed = compress(bytes);
    if (packed.empty() && !bytes.empty()) {
      std::fprintf(stderr, "asset table: cannot compress %s\n", path.c_str());
      return 1;
    }
    src += "// " + key + "\nconstexpr std::uint8_t kAsset" + std::to_string(index++) + "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0)
        src += "\n";
      src += std::to_string(static_cast<unsigned char>(packed[i])) + ",";
    }
    src += "\n};\n\n";
  }
  src += "constexpr AssetEntry kEntries[] = {\n";
  index = 0;
  for (const auto& [key, path] : files)
    src += "    {" + cpp_string(key) + ", kAsset" + std::to_string(index++) + "},\n";
  src += "};\n\nconstexpr CspHash kGlobalHashes[] = {\n";
  for (const std::string& h : global_hashes)
    src += "    {CspHashKind::kScript, " + cpp_string(h) + "},\n";
  if (global_hashes.empty())
    src += "    {CspHashKind::kScript, \"\"},\n";
  src += "};\n\n";
  index = 0;
  for (const auto& [key, list] : doc_hashes) {
    src += "constexpr CspHash kDoc" + std::to_string(index++) + "[] = {\n";
    for (const std::string& h : list)
      src += "    {CspHashKind::kScript, " + cpp_string(h) + "},\n";
    src += "    {CspHashKind::kScript, \"\"},\n};\n";
  }
  src += "\nconstexpr DocumentHashes kDocuments[] = {\n";
  index = 0;
  for (const auto& [key, list] : doc_hashes) {
    src += "    {" + cpp_string(key) + ", std::span<const CspHash>(kDoc" + std::to_string(index++) +
           ", " + std::to_string(list.size()) + ")},\n";
  }
  src +=
      "};\n\n}  // namespace\n\nconst AssetTable& embedded_asset_table() {\n"
      "  static constexpr AssetTable kTable{kEntries, std::span<const CspHash>(kGlobalHashes, " +
      std::to_string(global_hashes.size()) +
      "), kDocuments};\n  return kTable;\n}\n\n"
      "}  // namespace quarvane::desktop\n";

  // Rewrite only on change, so an unchanged interface does not rebuild the program.
  fs::path out = argv[2];
  if (fs::exists(out) && read_all(out) == src)
    return 0;
  std::ofstream(out, std::ios::binary | std::ios::trunc) << src;
  return 0;
}
