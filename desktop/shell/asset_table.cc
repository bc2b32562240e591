/*
 * Turns a requested path into an embedded asset, unpacks its Brotli data, names its content type
 * and builds the content-security policy sent with a document. Lookups by key, for assets and for
 * a document's hashes, share one binary search over sorted tables.
 */
#include "desktop/shell/asset_table.h"

#include <algorithm>
#include <vector>

#include <brotli/decode.h>

namespace quarvane::desktop {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The items must be sorted by key in ascending order, or the binary search can miss entries that
// exist.
template <typename T>
const T* find_sorted(std::span<const T> items, std::string_view key) {
  auto it = std::lower_bound(items.begin(), items.end(), key,
                             [](const T& item, std::string_view k) { return item.key < k; });
  if (it == items.end() || it->key != key)
    return nullptr;
  return &*it;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  return find_sorted(entries, key);
}

std::span<const CspHash> AssetTable::hashes_of(std::string_view key) const {
  const DocumentHashes* doc = find_sorted(document_hashes, key);
  if (doc == nullptr)
    return {};
  return doc->hashes;
}

// Tries the exact key, then two completions, then the start page: "/help" tries "/help.html" and
// "/help/index.html" before "/index.html". The result is null only when the start page is absent
// too.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path) {
  std::string key(path.empty() || path == "/" ? "/index.html" : path);
  if (const AssetEntry* e = table.find(key))
    return e;
  if (const AssetEntry* e = table.find(key + ".html"))
    return e;
  if (const AssetEntry* e = table.find(key + "/index.html"))
    return e;
  return table.find("/index.html");
}

std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr)
    return std::unexpected("cannot create Brotli decoder");
  std::string out;
  const std::uint8_t* next_in = entry.brotli.data();
  std::size_t avail_in = entry.brotli.size();
  std::uint8_t buffer[64 * 1024];
  BrotliDecoderResult result;
  do {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    // Each call advances next_in and lowers avail_in, so the next round resumes where this one
    // stopped, with the output buffer free again.
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  // All input was offered at once, so a decoder asking for more means truncated data, while
  // success with bytes left over means something follows the stream. Either way the partial output
  // is dropped.
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
    error = "truncated or trailing Brotli data";
  }
  BrotliDecoderDestroyInstance(state);
  if (!error.empty())
    return std::unexpected(error);
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".json", "application/json"}, {".ico", "image/x-icon"},
  };
  // Matching is case-sensitive, and the order of the table is free: "a.json" does not end in
  // ".js".
  for (const Type& t : kTypes) {
    if (ends_with(key, t.ext))
      return t.type;
  }
  return "application/octet-stream";
}

std::string csp_for_document(std::string_view configured_policy, const AssetTable& table,
                             std::string_view document_key) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // The end position itself is still visited, which yields an empty piece after a closing
  // semicolon; empty pieces are skipped below.
  while (start <= configured_policy.size()) {
    std::size_t end = configured_policy.find(';', start);
    if (end == std::string_view::npos)
      end = configured_policy.size();
    std::string_view d = configured_policy.substr(start, end - start);
    while (!d.empty() && d.front() == ' ')
      d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ')
      d.remove_suffix(1);
    if (!d.empty())
      directives.emplace_back(d);
    start = end + 1;
  }
  auto add = [&](std::string_view name, std::string_view source) {
    for (std::string& d : directives) {
      // The added space keeps "script-src" from matching a longer name such as "script-src-elem".
      if (d == name || d.starts_with(std::string(name) + " ")) {
        d += " ";
        d += source;
        return;
      }
    }
    // A directive the policy lacks is appended with this source alone; an existing one, such as
    // "script-src 'self'", keeps its sources and gains the new one at the end.
    directives.push_back(std::string(name) + " " + std::string(source));
  };
  auto add_all = [&](std::span<const CspHash> hashes) {
    for (const CspHash& h : hashes)
      add(h.kind == CspHashKind::kScript ? "script-src" : "style-src", h.source);
  };
  add_all(table.global_hashes);
  add_all(table.hashes_of(document_key));
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty())
      out += "; ";
    out += d;
  }
  return out;
}

}  // namespace quarvane::desktop
