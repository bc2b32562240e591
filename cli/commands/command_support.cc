#include "cli/commands/command_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/output/output.h"
#include "cli/session/user_config.h"
#include "common/atomic_file.h"
#include "common/file_attributes.h"
#include "workspace/atomic_write.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

CliResult<fs::path> current_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec)
    return std::unexpected(CliError::io(ec));
  return cwd;
}

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

bool is_ipv4_loopback(std::string_view host) {
  // Four decimal parts, the first 127.
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view part =
        host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (part.empty() || part.size() > 3)
      return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255)
      return false;
    if (parts == 0 && value != 127)
      return false;
    ++parts;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return parts == 4;
}

// The host of an http:// URL after its scheme: up to the path, without user
// information and port.
std::string_view url_host(std::string_view rest) {
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (ascii_iequals(host, "localhost"))
    return true;
  if (host == "::1" || ascii_iequals(host, "0:0:0:0:0:0:0:1"))
    return true;
  return is_ipv4_loopback(host);
}

CliResult<void> refuse_plain_http(std::string_view server_url) {
  constexpr std::string_view kScheme = "http://";
  if (server_url.size() < kScheme.size() ||
      !ascii_iequals(server_url.substr(0, kScheme.size()), kScheme)) {
    return {};
  }
  std::string_view host = url_host(server_url.substr(kScheme.size()));
  if (is_loopback_host(host))
    return {};
  return std::unexpected(
      CliError::other("refusing plain http:// for " + std::string(host) +
                      ": it would send the password and session token unencrypted. Use https:// "
                      "(plain http:// is accepted only for loopback addresses)"));
}

CliResult<Session> open_session(std::string_view server_url, std::string_view user) {
  if (auto refused = refuse_plain_http(server_url); !refused) {
    return std::unexpected(refused.error());
  }
  return require_session(server_url, user);
}

CliResult<Session> open_default_session() {
  if (auto refused = refuse_plain_http(load_shared_config().default_server_url); !refused) {
    return std::unexpected(refused.error());
  }
  return restore_session();
}

namespace {

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A configuration without its server or repository would send requests
// nowhere, or as nobody ("Not authenticated"): it is the file to repair.
CliResult<void> require_server_and_repository(const workspace::LoadedWorkspace& workspace) {
  std::vector<std::string_view> missing;
  if (workspace.repository_id.empty())
    missing.push_back("[repository] id");
  if (workspace.server_url.empty())
    missing.push_back("[repository] server_url");
  if (missing.empty())
    return {};
  const fs::path path = workspace::workspace_config_path(workspace.root);
  auto text = common::read_file(path);
  const std::string what = text && is_blank(*text)
                               ? std::string("is empty")
                               : fmt::format("lacks {}", fmt::join(missing, " and "));
  return std::unexpected(
      CliError::config(path.string() + " " + what + "; restore it, or clone the repository again"));
}

}  // namespace

CliResult<WorkspaceSession> open_workspace_session() {
  auto cwd = current_folder();
  if (!cwd)
    return std::unexpected(cwd.error());
  auto workspace = workspace::load_workspace_config(*cwd);
  if (!workspace)
    return std::unexpected(CliError::from(workspace.error()));
  if (auto named = require_server_and_repository(*workspace); !named)
    return std::unexpected(named.error());
  auto session = open_session(workspace->server_url, workspace->owner);
  if (!session)
    return std::unexpected(session.error());
  return WorkspaceSession{std::move(*workspace), std::move(*session)};
}

workspace::FileFiller CliFiller::filler() {
  return [this](const fs::path& temp) -> workspace::WorkspaceResult<void> {
    failed_.reset();
    if (auto filled = fill_(temp); !filled) {
      failed_ = std::move(filled.error());
      return std::unexpected(workspace::WorkspaceError::fill_failed());
    }
    return {};
  };
}

CliResult<void> CliFiller::result(const workspace::WorkspaceResult<void>& written) {
  if (written)
    return {};
  if (written.error().kind() == workspace::WorkspaceError::Kind::kFillFailed && failed_)
    return std::unexpected(*failed_);
  return std::unexpected(CliError::from(written.error()));
}

fs::path local_file(const fs::path& root, std::string_view repo_path) {
  return root / fs::path(std::string(repo_path));
}

CliResult<void> download_server_file(ApiClient& api, std::string_view repo_id, const fs::path& root,
                                     std::string_view repo_path, std::int32_t revision,
                                     workspace::PendingFolderSyncs* pending) {
  CliFiller download([&](const fs::path& temp) -> CliResult<void> {
    auto written = api.download_content_to_file(repo_id, repo_path, revision, temp);
    if (!written)
      return std::unexpected(std::move(written.error()));
    return {};
  });
  return download.result(
      workspace::write_server_file_with(root, repo_path, download.filler(), pending));
}

CliError downloads_failed(std::size_t count, std::string_view next_step,
                          const FailedDownload& first) {
  std::string others;
  if (count > 1)
    others = fmt::format("; the other {} are named above", count - 1);
  return CliError::other(fmt::format("{} file(s) failed to download; {} ({}: {}{})", count,
                                     next_step, first.path, first.reason, others));
}

void print_out(std::string_view line) {
  const std::string shown = terminal_text(line);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
}

void print_err(std::string_view line) {
  std::fflush(stdout);
  const std::string shown = terminal_text(line);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fputc('\n', stderr);
}

bool is_writable_file(const fs::path& path) {
  auto readonly = common::is_readonly(path);
  return readonly && !*readonly;
}

std::optional<LocalStamp> local_stamp(const fs::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  const std::int64_t ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return LocalStamp{static_cast<std::uint64_t>(st.st_size), ms < 0 ? 0 : ms};
}

}  // namespace quarvane::cli
