// Test fixtures of the editor plugin: zip archives made with libzip (or
// byte-patched afterwards into what libzip will not write), a project
// folder, and small file helpers.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_TEST_SUPPORT_H_

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::desktop::plugin_test {

namespace fs = std::filesystem;

inline void plugin_write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string plugin_read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every path below `root` ("dir/" for folders), relative, sorted.
inline std::set<std::string> plugin_tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    out.insert(it->is_directory() ? rel + "/" : rel);
  }
  return out;
}

struct PluginZipEntry {
  std::string name;
  std::string content;  // ignored for a folder (a name ending in "/")
  bool deflate = true;
  bool symlink = false;
};

// The archive's bytes, written by libzip in the entries' order.
inline std::string make_plugin_zip(const std::vector<PluginZipEntry>& entries) {
  quarvane::testing::TempDir dir;
  fs::path file = dir.path() / "a.zip";
  int error = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(za, nullptr) << error;
  if (za == nullptr)
    return {};
  // libzip reads the sources at close: keep the bytes alive until then.
  std::vector<std::string> kept;
  kept.reserve(entries.size());
  for (const PluginZipEntry& e : entries) {
    zip_int64_t index = -1;
    if (e.name.ends_with('/') && !e.symlink) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      kept.push_back(e.content);
      zip_source_t* source = zip_source_buffer(za, kept.back().data(), kept.back().size(), 0);
      index = zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index >= 0)
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                 e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(za);
    if (index >= 0 && e.symlink) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  EXPECT_EQ(zip_close(za), 0);
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Rewrites a 16-bit field of every local header (at `local_offset`) and
// every central directory header (at `central_offset`).
inline void patch_zip_field(std::string& zip, std::size_t local_offset, std::size_t central_offset,
                            std::uint16_t value, bool or_bits = false) {
  auto patch = [&](std::size_t at) {
    std::uint16_t old = static_cast<std::uint8_t>(zip[at]) |
                        static_cast<std::uint16_t>(static_cast<std::uint8_t>(zip[at + 1]) << 8);
    std::uint16_t v = or_bits ? static_cast<std::uint16_t>(old | value) : value;
    zip[at] = static_cast<char>(v & 0xff);
    zip[at + 1] = static_cast<char>(v >> 8);
  };
  for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; at += 4)
    patch(at + local_offset);
  for (std::size_t at = 0; (at = zip.find("PK\x01\x02", at)) != std::string::npos; at += 4)
    patch(at + central_offset);
}

// Every entry's compression method.
inline void patch_zip_method(std::string& zip, std::uint16_t method) {
  patch_zip_field(zip, 8, 10, method);
}
// Every entry marked as encrypted (general purpose bit 0).
inline void patch_zip_encrypted(std::string& zip) {
  patch_zip_field(zip, 6, 8, 1, true);
}

// The usual plugin: its descriptor and a binary below Quarvane/.
inline std::vector<PluginZipEntry> plugin_entries(std::string_view version = "1") {
  return {{"Quarvane/", ""},
          {"Quarvane/Quarvane.uplugin", "{\"VersionName\": \"" + std::string(version) + "\"}"},
          {"Quarvane/Binaries/Win64/UnrealEditor-Quarvane.dll", "dll " + std::string(version)}};
}

}  // namespace quarvane::desktop::plugin_test

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_TEST_SUPPORT_H_
