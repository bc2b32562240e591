#include "desktop/plugin_updater/zip_reader.h"

#include <sys/stat.h>
#include <zip.h>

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

}  // namespace

struct ZipEntry::File {
  zip_file_t* handle = nullptr;
  ~File() {
    if (handle != nullptr)
      zip_fclose(handle);
  }
};

struct ZipReader::Archive {
  zip_t* handle = nullptr;
  ~Archive() {
    if (handle != nullptr)
      zip_discard(handle);
  }
};

ZipEntry::ZipEntry(std::unique_ptr<File> file, std::string name, bool symlink)
    : file_(std::move(file)), name_(std::move(name)), symlink_(symlink) {}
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

std::expected<ZipReader, std::string> ZipReader::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source only views the caller's bytes (no copy, never freed by libzip).
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* handle = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (handle == nullptr) {
    zip_source_free(source);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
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
    return std::unexpected("the entry is encrypted");
  if (!(stat.valid & ZIP_STAT_COMP_METHOD) ||
      (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
    return std::unexpected("unsupported compression (" + method_name(stat.comp_method) + ")");
  }
  const char* name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
  if (name == nullptr)
    return std::unexpected(error_text(zip_get_error(za)));
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  bool symlink = false;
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
