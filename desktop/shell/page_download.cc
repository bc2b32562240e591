/*
 * Decides what a navigation may do, and gives a finished download its final name on disk.
 * navigation_verdict sorts addresses, safe_download_name reduces the page's suggestion to a plain
 * file name, and partial_path names the file used while data arrives. publish_download then syncs
 * that file and tries the candidates of numbered_name in turn until one is free.
 */
#include "desktop/shell/page_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "desktop/shell/app_context.h"

namespace quarvane::desktop {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
// Enough for any real folder; past it something is wrong and we say so.
constexpr int kMaxNumberedNames = 10000;

bool refused_character(unsigned char c) {
  if (c < 0x20 || c == 0x7f)
    return true;
  return std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_blank_or_dot(char c) {
  return c == '.' || c == ' ';
}

// Cuts at a character boundary: a UTF-8 sequence is kept whole or dropped.
void cut_to(std::string& text, std::size_t limit) {
  if (text.size() <= limit)
    return;
  // `text[at]` is the first byte to go; while it is a UTF-8 continuation byte the cut moves back
  // to the lead byte. With 254 ASCII letters and a two-byte "é", the cut at 255 moves to 254 and
  // drops the whole character.
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
    --at;
  text.resize(at);
}

common::IoResult<void> sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(common::IoError::from_errno("open " + path.string(), errno));
  int rc = ::fsync(fd);
  // close may overwrite errno, so the result of fsync is saved first.
  int err = errno;
  ::close(fd);
  if (rc != 0)
    return std::unexpected(common::IoError::from_errno("fsync " + path.string(), err));
  return {};
}

// Places `from` at `to` unless something is there already. A hard link is
// the portable no-replace step; folders that have none get the rename form.
int place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0)
    return 0;
  int err = errno;
  // Only errors that can mean hard links are unavailable lead to the rename; others, EEXIST among
  // them, go back to the caller.
  if (err != EPERM && err != EOPNOTSUPP && err != ENOTSUP)
    return err;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  return errno;
}

}  // namespace

NavigationVerdict navigation_verdict(std::string_view uri) {
  const std::string origin(kAppOrigin);
  // The slash matters: without it, an address that merely continues the origin's last characters
  // would count as the application's own.
  if (uri == origin || uri.starts_with(origin + "/"))
    return NavigationVerdict::kStay;
  const std::string own_blob = "blob:" + origin + "/";
  // The bare prefix with no blob id after it is refused.
  if (uri.starts_with(own_blob) && uri.size() > own_blob.size())
    return NavigationVerdict::kDownload;
  return NavigationVerdict::kRefuse;
}

std::string safe_download_name(std::string_view suggested) {
  // Both separators count, so "a/b\c.pdf" becomes "c.pdf".
  std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      continue;
    name += refused_character(u) ? '_' : c;
  }
  // Leading dots and spaces go, so ".profile" becomes "profile" and ".." ends up as "download".
  std::size_t first = 0;
  while (first < name.size() && is_blank_or_dot(name[first]))
    ++first;
  name.erase(0, first);
  while (!name.empty() && is_blank_or_dot(name.back()))
    name.pop_back();
  cut_to(name, kMaxNameBytes);
  // The cut can expose a dot or space that was inside the name before, hence the second trim.
  while (!name.empty() && is_blank_or_dot(name.back()))
    name.pop_back();
  return name.empty() ? "download" : name;
}

std::optional<std::filesystem::path> download_folder(const char* xdg_download_dir,
                                                     const char* home) {
  // Unset, empty and relative values are passed over.
  if (xdg_download_dir != nullptr && *xdg_download_dir == '/')
    return std::filesystem::path(xdg_download_dir);
  if (home != nullptr && *home == '/')
    return std::filesystem::path(home) / "Downloads";
  return std::nullopt;
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0)
    return std::string(name);
  std::size_t dot = name.rfind('.');
  // A name with no dot, or only a leading one, gets the number at its end. Otherwise it goes
  // before the last dot: "a.tar.gz" with 1 gives "a.tar (1).gz".
  if (dot == std::string_view::npos || dot == 0)
    dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

std::filesystem::path partial_path(const std::filesystem::path& folder, std::string_view name) {
  return folder / ("." + std::string(name) + "." + std::to_string(::getpid()) + ".part");
}

common::IoResult<std::filesystem::path> publish_download(const std::filesystem::path& partial,
                                                         const std::filesystem::path& folder,
                                                         std::string_view name) {
  auto fail = [&](common::IoError error) -> common::IoResult<std::filesystem::path> {
    ::unlink(partial.c_str());
    return std::unexpected(std::move(error));
  };
  // The contents are synced before the final name exists, so that name does not appear ahead of
  // its data.
  if (auto synced = sync_path(partial, O_RDONLY); !synced)
    return fail(synced.error());
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    std::filesystem::path target = folder / numbered_name(name, n);
    int err = place_without_replacing(partial, target);
    // The name is tried rather than looked up first, so a file created by another program in the
    // meantime also just moves the search on.
    if (err == EEXIST)
      continue;
    if (err != 0)
      return fail(common::IoError::from_errno("save " + target.string(), err));
    ::unlink(partial.c_str());
    // Syncing the folder makes the new entry itself durable. The partial name is already gone, so
    // an error here returns without `fail`.
    if (auto synced = sync_path(folder, O_RDONLY | O_DIRECTORY); !synced)
      return std::unexpected(synced.error());
    return target;
  }
  return fail(common::IoError::from_errno("save " + (folder / std::string(name)).string(), EEXIST));
}

}  // namespace quarvane::desktop
