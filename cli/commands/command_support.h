// What the subcommands share: the preambles that find the workspace and the
// session, the refusal of plain http:// for servers off this machine, and
// the few output helpers every command uses.
#ifndef QUARVANE_CLI_COMMANDS_COMMAND_SUPPORT_H_
#define QUARVANE_CLI_COMMANDS_COMMAND_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/api/api_client.h"
#include "cli/cli_error.h"
#include "cli/session/session.h"
#include "workspace/atomic_write.h"
#include "workspace/workspace_config.h"

namespace quarvane::cli {

// The process's current folder; a failure is CliError::Io.
CliResult<std::filesystem::path> current_folder();

// Whether `host` (as it stands in a URL, IPv6 in brackets or not) names this
// machine: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// Plain http:// would carry the password and the session token in the clear,
// so it is refused for every host but a loopback address. Other schemes are
// left to the transport.
CliResult<void> refuse_plain_http(std::string_view server_url);

// The workspace around the current folder and the session of its owner on
// its server.
struct WorkspaceSession {
  workspace::LoadedWorkspace workspace;
  Session session;
};
CliResult<WorkspaceSession> open_workspace_session();

// require_session / restore_session behind the plain-http refusal.
CliResult<Session> open_session(std::string_view server_url, std::string_view user);
CliResult<Session> open_default_session();

// A filler whose failures are the command line's own (a download's), run by
// a workspace write: the write's result in the command line's terms, with
// the filler's own error when it was the filler that failed.
class CliFiller {
 public:
  using Fill = std::function<CliResult<void>(const std::filesystem::path&)>;
  explicit CliFiller(Fill fill) : fill_(std::move(fill)) {}

  // Valid while this object lives.
  workspace::FileFiller filler();
  CliResult<void> result(const workspace::WorkspaceResult<void>& written);

 private:
  Fill fill_;
  std::optional<CliError> failed_;
};

// <root>/<repository-relative path>.
std::filesystem::path local_file(const std::filesystem::path& root, std::string_view repo_path);

// Downloads `repo_path` at `revision` into <root>/<repo_path> through
// write_server_file_with: streamed into the temporary file beside it, then
// renamed into place read-only. A failed or corrupt download leaves the old
// file as it was and no temporary file behind.
// With `pending`, the folder sync is left to the caller's next flush.
CliResult<void> download_server_file(ApiClient& api, std::string_view repo_id,
                                     const std::filesystem::path& root, std::string_view repo_path,
                                     std::int32_t revision,
                                     workspace::PendingFolderSyncs* pending = nullptr);

// The first download a run could not complete, kept to say why.
struct FailedDownload {
  std::string path;
  std::string reason;  // the error's display text
};
// The error of a run that left `count` files undownloaded, whose first was
// `first`: "{count} file(s) failed to download; {next_step} ({path}: {reason})",
// the others pointed to in the warnings above. The files that arrived stay.
CliError downloads_failed(std::size_t count, std::string_view next_step,
                          const FailedDownload& first);

// One line (with its line feed) on standard output or standard error. The
// line goes through terminal_text: paths and server texts in it cannot break
// it or steer the terminal, so a line is always one line.
void print_out(std::string_view line);
void print_err(std::string_view line);

// Whether the file exists and its read-only attribute can be read and is
// clear. A file whose attributes cannot be read is not writable.
bool is_writable_file(const std::filesystem::path& path);

// Size and last-write time (whole ms since 1970, 0 before) of a file, read
// without following a final link; nothing when it cannot be read.
struct LocalStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};
std::optional<LocalStamp> local_stamp(const std::filesystem::path& path);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_COMMAND_SUPPORT_H_
