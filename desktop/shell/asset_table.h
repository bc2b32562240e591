// The web interface's files, compressed into the program at build time, and
// the lookup by which the window's custom scheme answers a request.
//
// An AssetTable is a view of constant data: entries sorted by key, each the
// file's bytes as one Brotli stream, plus the script hashes the document's
// content-security policy names. Looking an entry up is a binary search over
// the constant array, so the table costs no start-up work whatever its size.
#ifndef QUARVANE_DESKTOP_SHELL_ASSET_TABLE_H_
#define QUARVANE_DESKTOP_SHELL_ASSET_TABLE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarvane::desktop {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-XXXXXXXX.js", ...
  std::span<const std::uint8_t> brotli;
};

enum class CspHashKind { kScript, kStyle };

struct CspHash {
  CspHashKind kind;
  std::string_view source;  // "'sha256-...'"
};

// The hashes one HTML document adds to its own policy.
struct DocumentHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;              // sorted by key, byte order
  std::span<const CspHash> global_hashes;           // for every document
  std::span<const DocumentHashes> document_hashes;  // sorted by key

  // The entry stored under exactly `key`, or nothing.
  const AssetEntry* find(std::string_view key) const;
  // The document's own hashes (empty for a document without inline script).
  std::span<const CspHash> hashes_of(std::string_view key) const;
};

// The request path as the table answers it: the root means "/index.html";
// a missing key is tried with ".html" appended, then "/index.html" appended,
// then "/index.html" itself. Nothing when every try misses.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path);

// The entry's bytes as served; the decoder's complaint when the stream is
// damaged.
std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry);

// "text/html", "text/javascript", "text/css", "image/svg+xml", "font/woff2",
// ... by the key's extension; "application/octet-stream" for the rest.
std::string_view content_type_for(std::string_view key);

// The configured policy with the global hashes and then the document's own
// added to script-src (and style-src for style hashes), each directive as
// "name source source", joined by "; ".
std::string csp_for_document(std::string_view configured_policy, const AssetTable& table,
                             std::string_view document_key);

// The table compiled into this program (generated from the built interface).
const AssetTable& embedded_asset_table();

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_ASSET_TABLE_H_
