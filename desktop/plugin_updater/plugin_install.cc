/*
 * Installs a plugin archive by extracting it beside the current plugin and then swapping folders
 * by rename. Leftovers are cleared first, the archive is unpacked into staging under entry and
 * byte limits, the files are flushed, the old plugin is moved to the backup and the staged folder
 * takes its place. A failure before the swap costs only the staging folder; one during it moves
 * the backup back. Apart from the folders on disk, no state lasts between calls, so the next run
 * recovers from what it finds there.
 */
#include "desktop/plugin_updater/plugin_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "desktop/plugin_updater/plugin_entry_path.h"
#include "desktop/plugin_updater/zip_reader.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

namespace {

// Cleanup is best effort: a failure here must not replace the result or error the caller is about
// to return.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::error_code move_folder(const PluginInstallOptions& options, const fs::path& from,
                            const fs::path& to) {
  // A caller's rename, when set, stands in for the real one on each move, rollback included. An
  // empty error code means success, so callers treat a true value as failure.
  if (options.rename)
    return options.rename(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

bool exists_quietly(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as present. A path whose status cannot
  // be read counts as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Leftovers of an interrupted run. A backup beside a missing plugin folder
// is the only copy of the plugin: it goes back first and is deleted only
// beside a present plugin folder.
void clear_leftovers(const fs::path& project, const PluginInstallOptions& options) {
  const fs::path target = plugin_dir(project);
  const fs::path backup = plugin_backup_dir(project);
  // The result can be ignored: if the move fails the target is still missing, and the check below
  // then keeps the backup.
  if (!exists_quietly(target) && exists_quietly(backup))
    (void)move_folder(options, backup, target);
  remove_quietly(plugin_staging_dir(project));
  if (exists_quietly(target))
    remove_quietly(backup);
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Counts what the archive inflates to across all its entries.
struct InflatedBudget {
  // Adds up bytes really read, not the sizes the headers state.
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
};

// Writes one file entry's inflated bytes into a new file at `dest`. A
// symbolic-link entry becomes a plain file holding its target's text.
CommandResult<void> extract_file(ZipEntry& entry, std::uint64_t index, const fs::path& dest,
                                 InflatedBudget& budget) {
  std::error_code ec;
  // An archive may list a file without listing its folders first.
  fs::create_directories(dest.parent_path(), ec);
  if (ec)
    return std::unexpected(CommandError::file_error(
        fmt::format("mkdir {}: {}", dest.parent_path().string(), ec.message())));
  // O_NOFOLLOW refuses a link as the last component. O_TRUNC lets a later entry that maps to the
  // same path replace the earlier one, as "Quarvane/a" and "Quarvane\a" do.
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    return std::unexpected(
        CommandError::file_error(fmt::format("create {}: {}", dest.string(), errno_text(errno))));
  std::array<char, 256 * 1024> buffer;
  // Once the file is open, failures inside the loop leave through here so that the descriptor is
  // closed. The error text is built before the call, so close cannot change the errno it reports.
  auto fail = [&](CommandError error) -> CommandResult<void> {
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  for (;;) {
    std::expected<std::size_t, std::string> got = entry.read(buffer);
    if (!got)
      return fail(
          CommandError::file_error(fmt::format("write {}: {}", dest.string(), got.error())));
    if (*got == 0)
      break;
    // Charged before writing, so bytes beyond the limit do not reach the disk. Reaching the limit
    // exactly is allowed.
    budget.used += *got;
    if (budget.used > budget.limit) {
      return fail(CommandError::invalid_response(fmt::format(
          "read zip entry {}: the archive inflates to more than {} bytes", index, budget.limit)));
    }
    // A write may take only part of the buffer or be interrupted by a signal; `done` marks where
    // to go on.
    for (std::size_t done = 0; done < *got;) {
      ssize_t n = ::write(fd, buffer.data() + done, *got - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return fail(CommandError::file_error(
            fmt::format("write {}: {}", dest.string(), errno_text(errno))));
      done += static_cast<std::size_t>(n);
    }
  }
  // A delayed write error can surface at close, so it counts as a failed file.
  if (::close(fd) != 0)
    return std::unexpected(
        CommandError::file_error(fmt::format("write {}: {}", dest.string(), errno_text(errno))));
  return {};
}

CommandResult<void> extract_archive(std::string_view archive, const fs::path& staging,
                                    const PluginArchiveLimits& limits) {
  std::expected<ZipReader, ZipOpenError> reader = ZipReader::open(archive);
  // When opening fails because of one entry, the message names that entry, in the same form as a
  // failure in the loop below.
  if (!reader && reader.error().entry) {
    return std::unexpected(CommandError::invalid_response(
        fmt::format("read zip entry {}: {}", *reader.error().entry, reader.error().text)));
  }
  if (!reader)
    return std::unexpected(
        CommandError::invalid_response(fmt::format("open plugin zip: {}", reader.error().text)));
  // Skipped entries count here as well, since this is the archive's own total.
  const std::uint64_t count = reader->entry_count();
  if (count > limits.max_entries) {
    return std::unexpected(CommandError::invalid_response(fmt::format(
        "open plugin zip: the archive holds {} entries, more than {}", count, limits.max_entries)));
  }
  InflatedBudget budget{0, limits.max_inflated_bytes};
  for (std::uint64_t index = 0; index < count; ++index) {
    std::expected<ZipEntry, std::string> entry = reader->entry(index);
    if (!entry)
      return std::unexpected(CommandError::invalid_response(
          fmt::format("read zip entry {}: {}", index, entry.error())));
    // Unusable names are passed over rather than failing the install, and their content is not
    // read or charged to the budget.
    std::optional<PluginEntryPath> where = plugin_entry_path(entry->name());
    if (!where)
      continue;
    fs::path dest = staging / where->relative;
    if (!lies_below(staging, dest))
      continue;
    if (where->folder) {
      std::error_code ec;
      fs::create_directories(dest, ec);
      if (ec)
        return std::unexpected(
            CommandError::file_error(fmt::format("mkdir {}: {}", dest.string(), ec.message())));
      continue;
    }
    if (CommandResult<void> written = extract_file(*entry, index, dest, budget); !written)
      return written;
  }
  return {};
}

// The staged files reach the disk before the plugin folder is swapped, so
// a crash after the swap (and the marker written after it) never leaves a
// plugin of empty files behind a marker that calls it installed.
void flush_staging(const fs::path& staging) {
  // One syncfs covers the whole file system that holds the folder, so the files need no fsync
  // each.
  int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  (void)::syncfs(fd);
  ::close(fd);
}

}  // namespace

fs::path plugin_dir(const fs::path& project) {
  return project / "Plugins" / "Quarvane";
}
// Staging and backup sit beside the plugin folder so that the swap is a rename within one parent,
// not a copy.
fs::path plugin_staging_dir(const fs::path& project) {
  return project / "Plugins" / ".Quarvane.new";
}
fs::path plugin_backup_dir(const fs::path& project) {
  return project / "Plugins" / ".Quarvane.old";
}

CommandResult<void> install_plugin_archive(const fs::path& project, std::string_view archive,
                                           const PluginInstallOptions& options) {
  std::error_code ec;
  fs::create_directories(project / "Plugins", ec);
  if (ec)
    return std::unexpected(
        CommandError::file_error(fmt::format("create Plugins dir: {}", ec.message())));
  // Must come before staging is created: it deletes the old staging folder and may restore the
  // plugin from its backup.
  clear_leftovers(project, options);
  const fs::path staging = plugin_staging_dir(project);
  fs::create_directory(staging, ec);
  if (ec)
    return std::unexpected(
        CommandError::file_error(fmt::format("create staging dir: {}", ec.message())));

  if (CommandResult<void> extracted = extract_archive(archive, staging, options.limits);
      !extracted) {
    remove_quietly(staging);
    return extracted;
  }
  // Only this subfolder is moved into place; files extracted beside it are deleted with staging.
  const fs::path staged = staging / "Quarvane";
  if (!fs::is_directory(staged, ec)) {
    remove_quietly(staging);
    return std::unexpected(
        CommandError::invalid_response("plugin zip did not contain a top-level Quarvane/ folder"));
  }
  flush_staging(staging);

  const fs::path target = plugin_dir(project);
  const fs::path backup = plugin_backup_dir(project);
  // On a first install there is nothing to move aside, and so no backup to roll back to.
  if (exists_quietly(target)) {
    if (std::error_code moved = move_folder(options, target, backup)) {
      remove_quietly(staging);
      return std::unexpected(CommandError::file_error(fmt::format(
          "could not replace the current plugin (is Unreal open?): {}", moved.message())));
    }
  }
  // A stop between the two moves leaves only the backup, which clear_leftovers restores on the
  // next run.
  if (std::error_code moved = move_folder(options, staged, target)) {
    if (exists_quietly(backup))
      (void)move_folder(options, backup, target);
    remove_quietly(staging);
    return std::unexpected(CommandError::file_error(
        fmt::format("could not install the new plugin: {}", moved.message())));
  }
  remove_quietly(staging);
  // Deleted last, once the new plugin is in place. If the deletion fails, the next run tries
  // again.
  remove_quietly(backup);
  return {};
}

}  // namespace quarvane::desktop
