#include "workspace/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/file_attributes.h"
#include "workspace/server_path.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

fs::file_type entry_type(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

// Walks the folders below `root` on the way to `folder` (relative), refusing
// links that leave the workspace; with `create`, each missing folder is
// made, otherwise the walk ends at the first one.
WorkspaceResult<void> walk_folders(const fs::path& root, const fs::path& relative_folder,
                                   std::string_view server_path, bool create) {
  const std::string_view action = create ? "write" : "delete";
  fs::path current = root;
  std::error_code ec;
  fs::path canonical_root;
  for (const fs::path& component : relative_folder) {
    current /= component;
    switch (entry_type(current)) {
      case fs::file_type::not_found:
        if (!create)
          return {};
        if (!fs::create_directory(current, ec) && ec)
          return std::unexpected(WorkspaceError::io(ec));
        break;
      case fs::file_type::directory:
        break;
      case fs::file_type::symlink: {
        if (canonical_root.empty())
          canonical_root = fs::canonical(root, ec);
        const fs::path resolved = fs::canonical(current, ec);
        if (ec || canonical_root.empty() || !is_within_folder(resolved, canonical_root)) {
          return std::unexpected(WorkspaceError::invalid_path(
              "refusing to " + std::string(action) + " " + std::string(server_path) + ": " +
              current.string() + " is a symbolic link leading outside the workspace"));
        }
        break;
      }
      default:
        return std::unexpected(
            WorkspaceError::io(std::make_error_code(std::errc::not_a_directory)));
    }
  }
  return {};
}

// Removes what a filler left at `temp`, but never a folder standing there.
void discard_temp(const fs::path& temp) {
  const fs::file_type type = entry_type(temp);
  if (type == fs::file_type::regular || type == fs::file_type::symlink)
    ::unlink(temp.c_str());
}

WorkspaceResult<void> io_failure(const fs::path& path, int err) {
  return std::unexpected(WorkspaceError::io(common::IoError::from_errno(path.string(), err)));
}

// Forces the folder's entry for a renamed file to disk, so the rename itself
// survives a crash. Best effort, as in common/atomic_file: the new file is in
// place by now, and reporting it as failed would leave it writable and
// unrecorded, to be taken for a local edit later.
void sync_folder(const fs::path& folder) {
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

struct Placement {
  WorkspaceResult<void> result;
  bool temp_kept = false;  // the new content stays under the temporary name
};

// Renames the filled temporary file over the target. When the rename is
// refused the target (never a folder) is deleted and the rename tried once
// more. Should that fail too, the old content is gone, so the new one must
// not follow it: one last rename is tried, and failing that the temporary
// file is kept for the user to find.
Placement rename_into_place(const fs::path& temp, const fs::path& target,
                            PendingFolderSyncs* pending, const RenameCall& rename) {
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int first = errno;
    const fs::file_type type = entry_type(target);
    if (type == fs::file_type::directory)
      return {io_failure(target, EISDIR)};
    if (type != fs::file_type::not_found && ::unlink(target.c_str()) != 0) {
      return {io_failure(target, errno)};
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
      const int err = type == fs::file_type::not_found ? first : errno;
      if (entry_type(target) == fs::file_type::not_found &&
          entry_type(temp) == fs::file_type::regular) {
        (void)rename(temp.c_str(), target.c_str());
      }
      return {io_failure(target, err), true};
    }
  }
  if (pending != nullptr) {
    pending->add(target.parent_path());
  } else {
    sync_folder(target.parent_path());
  }
  return {WorkspaceResult<void>{}};
}

int system_rename(const char* from, const char* to) {
  return ::rename(from, to);
}

// Writes all of `bytes` to a new or truncated file and forces it to disk.
WorkspaceResult<void> write_whole_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    return io_failure(path, errno);
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0)
    err = errno;
  if (::close(fd) != 0 && err == 0)
    err = errno;
  if (err != 0)
    return io_failure(path, err);
  return {};
}

}  // namespace

fs::path atomic_temp_path(const fs::path& target) {
  fs::path temp = target;
  temp += ".qvtmp";
  return temp;
}

void clear_readonly(const fs::path& path) {
  if (entry_type(path) != fs::file_type::regular)
    return;
  auto readonly = common::is_readonly(path);
  if (readonly && *readonly)
    (void)common::set_readonly(path, false);
}

WorkspaceResult<void> write_file_atomic(const fs::path& target,
                                        std::span<const std::uint8_t> bytes) {
  return write_file_atomic_with(
      target, [bytes](const fs::path& temp) { return write_whole_file(temp, bytes); });
}

WorkspaceResult<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  return write_file_atomic(
      target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void PendingFolderSyncs::flush() {
  for (const fs::path& folder : folders_)
    sync_folder(folder);
  folders_.clear();
}

namespace {

// Fills the temporary file beside `target` and renames it into place. With
// `readonly` the temporary file is made read-only before the rename, so the
// target shows its new content read-only from the first moment: a writable
// file without a snapshot passes for a local edit, and a crash between the
// rename and a later attribute change would leave the download as one, held
// back from every later sync. Should the attribute not be set, the content
// is still put in place (writable) and the error returned.
WorkspaceResult<void> fill_and_place(const fs::path& target, const FileFiller& fill,
                                     PendingFolderSyncs* pending, const RenameCall& rename,
                                     bool readonly) {
  std::error_code ec;
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec)
      return std::unexpected(WorkspaceError::io(ec));
  }
  if (entry_type(target) == fs::file_type::directory)
    return io_failure(target, EISDIR);
  const fs::path temp = atomic_temp_path(target);
  if (entry_type(temp) == fs::file_type::symlink)
    ::unlink(temp.c_str());
  clear_readonly(temp);

  auto filled = fill(temp);
  if (!filled) {
    discard_temp(temp);
    return filled;
  }
  if (entry_type(temp) != fs::file_type::regular) {
    discard_temp(temp);
    return io_failure(temp, ENOENT);
  }
  WorkspaceResult<void> sealed;
  if (readonly) {
    if (auto set = common::set_readonly(temp, true); !set)
      sealed = std::unexpected(WorkspaceError::io(set.error()));
  }
  Placement placed = rename_into_place(temp, target, pending, rename ? rename : system_rename);
  if (!placed.result && !placed.temp_kept)
    discard_temp(temp);
  if (!placed.result) {
    // What a refused rename leaves is no download the commands recorded: the
    // new content stays writable, wherever it ended up.
    if (placed.temp_kept) {
      clear_readonly(target);
      clear_readonly(temp);
    }
    return placed.result;
  }
  return sealed;
}

}  // namespace

WorkspaceResult<void> write_output_file_with(const fs::path& target, const FileFiller& fill) {
  return fill_and_place(target, fill, nullptr, {}, false);
}

WorkspaceResult<void> write_file_atomic_with(const fs::path& target, const FileFiller& fill,
                                             PendingFolderSyncs* pending,
                                             const RenameCall& rename) {
  return fill_and_place(target, fill, pending, rename, true);
}

WorkspaceResult<void> write_server_file_with(const fs::path& root, std::string_view server_path,
                                             const FileFiller& fill, PendingFolderSyncs* pending) {
  if (!is_valid_server_path(server_path)) {
    return std::unexpected(
        WorkspaceError::invalid_path("invalid server path: " + std::string(server_path)));
  }
  const fs::path relative(server_path);
  auto folders = walk_folders(root, relative.parent_path(), server_path, true);
  if (!folders)
    return folders;
  return write_file_atomic_with(root / relative, fill, pending);
}

WorkspaceResult<void> check_server_deletion(const fs::path& root, std::string_view server_path) {
  if (!is_valid_server_path(server_path)) {
    return std::unexpected(
        WorkspaceError::invalid_path("invalid server path: " + std::string(server_path)));
  }
  return walk_folders(root, fs::path(server_path).parent_path(), server_path, false);
}

WorkspaceResult<void> write_server_file(const fs::path& root, std::string_view server_path,
                                        std::span<const std::uint8_t> bytes) {
  if (!is_valid_server_path(server_path)) {
    return std::unexpected(
        WorkspaceError::invalid_path("invalid server path: " + std::string(server_path)));
  }
  const fs::path relative(server_path);
  auto folders = walk_folders(root, relative.parent_path(), server_path, true);
  if (!folders)
    return folders;
  return write_file_atomic(root / relative, bytes);
}

}  // namespace quarvane::workspace
