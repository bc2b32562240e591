// Writing workspace files brought from the server: the new content goes to
// "{name}.qvtmp" beside the target, is forced to disk and renamed over the
// target in one step, and the file ends read-only (files that are not checked
// out stay read-only in a workspace).
//
// On this platform the read-only attribute is the file's write bits
// (common/file_attributes.h). Links are never followed to change an attribute:
// a symbolic link has no read-only attribute of its own, and following it could
// change a file outside the workspace. No lock is taken; two writers of the
// same target would share the temporary name.
#ifndef QUARVANE_WORKSPACE_ATOMIC_WRITE_H_
#define QUARVANE_WORKSPACE_ATOMIC_WRITE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string_view>

#include "workspace/workspace_error.h"

namespace quarvane::workspace {

// The temporary file beside `target`: its file name with ".qvtmp" appended.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Creates the target's missing parent folders, writes `bytes` (any length)
// through the temporary file with fsync, renames it over the target and sets
// the target read-only. A read-only leftover temporary file is reused.
// On failure returns an Io error with the first failing step's error; no
// temporary file is left and the target keeps its old content and read-only
// attribute, with two exceptions: a failure when setting the attribute at
// the end leaves the new content in place, writable; and when the rename is
// refused even after the old target was deleted, the new content is put in
// its place writable by one last rename or, failing that, kept as the
// temporary file, so the file's content is never lost.
WorkspaceResult<void> write_file_atomic(const std::filesystem::path& target,
                                        std::span<const std::uint8_t> bytes);
WorkspaceResult<void> write_file_atomic(const std::filesystem::path& target,
                                        std::string_view bytes);

// write_file_atomic of <root>/<server_path>, for a path the server named.
// Refuses (InvalidPath) a path that fails is_valid_server_path, and a path
// whose folders inside the workspace include a symbolic link leading outside
// the workspace root, so a server path can never write outside the workspace.
// Missing folders are created one by one below the root.
WorkspaceResult<void> write_server_file(const std::filesystem::path& root,
                                        std::string_view server_path,
                                        std::span<const std::uint8_t> bytes);

// The same path checks and link guard for deleting <root>/<server_path> on
// the server's word, creating nothing: InvalidPath ("refusing to delete ...") for
// an invalid path or one whose existing folders include a symbolic link
// leading outside the workspace root.
WorkspaceResult<void> check_server_deletion(const std::filesystem::path& root,
                                            std::string_view server_path);

// Fills the file at the path it is given (created or truncated) and forces it
// to stable storage. A download streamed into the temporary file is the
// usual filler; one that fails keeps its own error for its caller and
// answers FillFailed, which the write returns after cleaning up.
using FileFiller = std::function<WorkspaceResult<void>(const std::filesystem::path&)>;

// The folders whose entries a run of writes still has to force to disk.
// Each rename is durable only once its folder is synced; a command that
// records what it wrote (the snapshots) flushes first, so a crash can lose a
// rename only together with its record, and each folder is synced once per
// flush instead of once per file.
class PendingFolderSyncs {
 public:
  void add(const std::filesystem::path& folder) { folders_.insert(folder); }
  // Syncs every folder added since the last flush (best effort) and forgets them.
  void flush();

 private:
  std::set<std::filesystem::path> folders_;
};

// The rename(2) call the write makes; tests give one that refuses.
using RenameCall = std::function<int(const char* from, const char* to)>;

// write_file_atomic with the new content written by `fill` into the
// temporary file, so it never has to be held in memory. Same end state and
// guarantees: on any failure (the filler's among them) the temporary file is
// removed and the target keeps its old content and read-only attribute.
// With `pending`, the target's folder is added there instead of being synced.
// `rename`, when given, replaces the system call.
WorkspaceResult<void> write_file_atomic_with(const std::filesystem::path& target,
                                             const FileFiller& fill,
                                             PendingFolderSyncs* pending = nullptr,
                                             const RenameCall& rename = {});

// The same for a file of the user's own choosing outside the workspace
// (`content -o`): replaced in one step, but left as the filler wrote it
// rather than made read-only.
WorkspaceResult<void> write_output_file_with(const std::filesystem::path& target,
                                             const FileFiller& fill);

// write_server_file with a filler: the same path checks and link guard run
// before `fill` is called, so refused paths download nothing.
WorkspaceResult<void> write_server_file_with(const std::filesystem::path& root,
                                             std::string_view server_path, const FileFiller& fill,
                                             PendingFolderSyncs* pending = nullptr);

// Makes the file at `path` writable when it is read-only. A missing file, a
// writable file, a symbolic link and every failure are silently passed over.
void clear_readonly(const std::filesystem::path& path);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_ATOMIC_WRITE_H_
