/*
 * Wraps libzip handles in owning types and hands out entries as streams over an archive the caller
 * keeps in memory. ZipReader::open builds a source over those bytes, and entry() then checks
 * encryption and method before it opens a stream that ZipEntry::read drains. If libzip rejects the
 * whole archive, the raw headers are walked separately to find an entry that explains the refusal.
 * Both routes share the same wording for encrypted and unsupported entries.
 */
#include "desktop/plugin_updater/zip_reader.h"

#include <sys/stat.h>
#include <zip.h>

#include <string_view>

namespace quarvane::desktop {

namespace {

std::string error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text != nullptr ? std::string(text) : std::string("unknown zip error");
}

std::string method_name(std::uint16_t method) {
  switch (method) {
    case ZIP_CM_BZIP2:
      return "bzip2";
    case ZIP_CM_LZMA:
    case ZIP_CM_LZMA2:
      return "LZMA";
    case ZIP_CM_XZ:
      return "xz";
    case 93:
      return "Zstandard";
    default:
      return "method " + std::to_string(method);
  }
}

constexpr std::string_view kEncrypted = "the entry is encrypted";
// The method a WinZip AES entry carries in place of its real one.
constexpr std::uint16_t kAesMethod = 99;

std::string unsupported(std::uint16_t method) {
  return "unsupported compression (" + method_name(method) + ")";
}

// Little-endian fields of the raw archive, bounds checked by the caller.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  // Each char passes through uint8_t first, since a negative char would otherwise sign-extend and
  // overwrite the other byte. Bytes 0x34 0x12 give 0x1234.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) |
         static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16;
}

// The first entry whose central or local header marks it encrypted or names
// a method other than stored and Deflate, with the reason, read straight
// from the bytes: libzip refuses some such archives as a whole, with a text
// ("Zip archive inconsistent", "File already exists") that names neither
// the entry nor the reason. Nothing when the headers cannot be walked.
std::optional<ZipOpenError> first_unreadable_entry(std::string_view bytes) {
  constexpr std::size_t kEndRecord = 22;
  constexpr std::size_t kCentralHeader = 46;
  constexpr std::size_t kLocalHeader = 30;
  if (bytes.size() < kEndRecord)
    return std::nullopt;
  // The end record sits within the last 22 + 65,535 bytes (its comment).
  std::size_t end = bytes.size() - kEndRecord;
  // Clamped at zero for small archives. With 70,000 bytes the search starts at 69,978 and stops at
  // 4,443; with 100 bytes it runs from 78 to 0.
  const std::size_t lowest = end > 0xffff ? end - 0xffff : 0;
  while (bytes.substr(end, 4) != std::string_view("PK\x05\x06", 4)) {
    // Tested before the decrement, so the unsigned offset never wraps below zero.
    if (end == lowest)
      return std::nullopt;
    --end;
  }
  const std::uint16_t count = u16_at(bytes, end + 10);
  std::size_t at = u32_at(bytes, end + 16);
  for (std::uint64_t index = 0; index < count; ++index) {
    // The offset comes from the archive and may point anywhere. Comparing it with the size first
    // keeps the subtraction from wrapping, and the length test covers the fixed-field reads below.
    if (at > bytes.size() || bytes.size() - at < kCentralHeader ||
        bytes.substr(at, 4) != std::string_view("PK\x01\x02", 4)) {
      return std::nullopt;
    }
    std::uint16_t flags = u16_at(bytes, at + 8);
    std::uint16_t method = u16_at(bytes, at + 10);
    const std::size_t local = u32_at(bytes, at + 42);
    // A local header that is out of range or lacks its signature is ignored, and the central
    // header's values stand alone.
    if (local < bytes.size() && bytes.size() - local >= kLocalHeader &&
        bytes.substr(local, 4) == std::string_view("PK\x03\x04", 4)) {
      flags |= u16_at(bytes, local + 6);
      const std::uint16_t local_method = u16_at(bytes, local + 8);
      // The local method replaces the central one only when the central one is readable. Central 8
      // with local 93 is reported as Zstandard, while central 93 with local 8 stays 93.
      if (local_method != method && (method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE))
        method = local_method;
    }
    // Encryption is tested before the method, because method 99 would otherwise be reported as
    // unsupported compression.
    if ((flags & 1) != 0 || method == kAesMethod)
      return ZipOpenError{std::string(kEncrypted), index};
    if (method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE)
      return ZipOpenError{unsupported(method), index};
    // The name, extra field and comment follow the fixed part, so a header with a 20-byte name and
    // nothing else advances by 66.
    at += kCentralHeader + u16_at(bytes, at + 28) + u16_at(bytes, at + 30) + u16_at(bytes, at + 32);
  }
  return std::nullopt;
}

// libzip's text, or a plainer one where its own misleads.
std::string open_error_text(zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_EXISTS)
    return "two entries have the same name";
  return error_text(error);
}

}  // namespace

struct ZipEntry::File {
  zip_file_t* handle = nullptr;
  ~File() {
    if (handle != nullptr)
      zip_fclose(handle);
  }
};

// Released with zip_discard, which frees the archive without trying to write changes back.
struct ZipReader::Archive {
  zip_t* handle = nullptr;
  ~Archive() {
    if (handle != nullptr)
      zip_discard(handle);
  }
};

ZipEntry::ZipEntry(std::unique_ptr<File> file, std::string name, bool symlink)
    : file_(std::move(file)), name_(std::move(name)), symlink_(symlink) {}
// The move operations and destructor are defined here because File is incomplete in the header,
// and unique_ptr needs the complete type to delete it.
ZipEntry::ZipEntry(ZipEntry&&) noexcept = default;
ZipEntry& ZipEntry::operator=(ZipEntry&&) noexcept = default;
ZipEntry::~ZipEntry() = default;

std::expected<std::size_t, std::string> ZipEntry::read(std::span<char> buffer) {
  zip_int64_t n = zip_fread(file_->handle, buffer.data(), buffer.size());
  if (n < 0)
    return std::unexpected(error_text(zip_file_get_error(file_->handle)));
  return static_cast<std::size_t>(n);
}

ZipReader::ZipReader(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, ZipOpenError> ZipReader::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source only views the caller's bytes (no copy, never freed by libzip).
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(ZipOpenError{std::move(text), std::nullopt});
  }
  // On success the archive takes ownership of the source; on failure it stays with the caller,
  // hence the zip_source_free below.
  zip_t* handle = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (handle == nullptr) {
    zip_source_free(source);
    // The text is copied before zip_error_fini, which may free the string it came from.
    std::string text = open_error_text(&error);
    zip_error_fini(&error);
    // The header walk runs only after a failed open. An archive that opens despite an unreadable
    // entry is still usable, and entry() refuses that entry alone.
    if (std::optional<ZipOpenError> entry = first_unreadable_entry(bytes))
      return std::unexpected(std::move(*entry));
    return std::unexpected(ZipOpenError{std::move(text), std::nullopt});
  }
  zip_error_fini(&error);
  auto archive = std::make_unique<Archive>();
  archive->handle = handle;
  return ZipReader(std::move(archive));
}

std::uint64_t ZipReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(archive_->handle, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<ZipEntry, std::string> ZipReader::entry(std::uint64_t index) {
  zip_t* za = archive_->handle;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(za, index, 0, &stat) != 0)
    return std::unexpected(error_text(zip_get_error(za)));
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
    return std::unexpected(std::string(kEncrypted));
  if (!(stat.valid & ZIP_STAT_COMP_METHOD) ||
      (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
    return std::unexpected(unsupported(stat.comp_method));
  }
  const char* name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
  if (name == nullptr)
    return std::unexpected(error_text(zip_get_error(za)));
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  bool symlink = false;
  // Unix archives keep the file mode in the upper 16 bits: 0xA1FF0000 shifts down to 0xA1FF, a
  // symbolic link with mode 0777. Entries from other systems, or whose attributes cannot be read,
  // count as no link.
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX) {
    symlink = S_ISLNK(static_cast<mode_t>(attributes >> 16));
  }
  zip_file_t* handle = zip_fopen_index(za, index, 0);
  if (handle == nullptr)
    return std::unexpected(error_text(zip_get_error(za)));
  auto file = std::make_unique<ZipEntry::File>();
  file->handle = handle;
  return ZipEntry(std::move(file), name, symlink);
}

}  // namespace quarvane::desktop
