// ZipReader: a zip archive held in memory, read entry by entry through
// libzip. Only stored and Deflate entries are read; an encrypted entry or
// any other method is refused when it is opened, so what a reader of this
// class writes out is always what the archive's own bytes inflate to. Entry
// contents stream through the caller's buffer; nothing is inflated whole.
//
// Not thread-safe; the bytes must outlive the reader and its entries.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_ZIP_READER_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_ZIP_READER_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarvane::desktop {

class ZipEntry {
 public:
  ZipEntry(ZipEntry&&) noexcept;
  ZipEntry& operator=(ZipEntry&&) noexcept;
  ~ZipEntry();

  // The entry's name as the archive spells it (UTF-8; CP437 names decoded).
  const std::string& name() const { return name_; }
  // The entry claims to be a symbolic link (Unix mode in its attributes).
  bool is_symlink() const { return symlink_; }
  // Up to `buffer.size()` further inflated bytes; 0 at the end. A damaged
  // entry (bad Deflate data, wrong CRC or length) fails with its reason.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

 private:
  friend class ZipReader;
  struct File;
  ZipEntry(std::unique_ptr<File> file, std::string name, bool symlink);
  std::unique_ptr<File> file_;
  std::string name_;
  bool symlink_ = false;
};

// Why an archive did not open: the text, and the entry it concerns when one
// entry that cannot be read (encrypted, or of another method than stored and
// Deflate) is what kept the archive from opening.
struct ZipOpenError {
  std::string text;
  std::optional<std::uint64_t> entry;
};

class ZipReader {
 public:
  // Fails when `bytes` is no consistent zip archive. When an entry that
  // this reader would refuse anyway (see entry()) is found in the archive's
  // headers, the error names that entry and says why, whatever else libzip
  // found wrong; otherwise it is libzip's description.
  static std::expected<ZipReader, ZipOpenError> open(std::string_view bytes);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Entries of the central directory.
  std::uint64_t entry_count() const;
  // Entry `index` (0 ≤ index < entry_count()), ready to read; fails for an
  // encrypted entry, a method other than stored and Deflate, or an entry
  // libzip cannot open.
  std::expected<ZipEntry, std::string> entry(std::uint64_t index);

 private:
  struct Archive;
  explicit ZipReader(std::unique_ptr<Archive> archive);
  std::unique_ptr<Archive> archive_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_ZIP_READER_H_
