/*
 * Fetches what the server or the workspace configuration knows and prints it, as JSON when asked
 * and as text otherwise. The commands share one shape: open a session, make the request, turn a
 * failure into the returned error, then print. run_info departs from it, since a missing session
 * or workspace is part of its answer. run_content prints no text of its own but passes file bytes
 * through, either to a file or to standard output.
 */
#include "cli/commands/info_commands.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/commands/command_support.h"
#include "cli/output/output.h"
#include "cli/workspace/path_resolution.h"
#include "common/url_encoding.h"
#include "storage/compression.h"
#include "workspace/atomic_write.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

CliResult<void> run_repos(const ReposArgs& args) {
  auto session = open_default_session();
  if (!session)
    return std::unexpected(session.error());
  auto repos = session->api.list_repositories();
  if (!repos)
    return std::unexpected(repos.error());
  // The JSON branch comes before the check for an empty listing, so a script gets an empty array
  // and not the sentence meant for people.
  if (args.json) {
    // The listing keeps the keys it has always had; `created_at` is read for the desktop.
    JsonValue::Array listing;
    listing.reserve(repos->size());
    for (const RepositoryInfo& repo : *repos) {
      listing.push_back(JsonValue::ordered(
          {{"id", repo.id}, {"name", repo.name}, {"description", repo.description}}));
    }
    print_pretty_json(JsonValue(std::move(listing)));
    return {};
  }
  if (repos->empty()) {
    print_out("No repositories found");
    return {};
  }
  // The widths are minimums: a name longer than 30 characters is printed whole and pushes its
  // description to the right.
  print_out(fmt::format("{:<6} {:<30} Description", "ID", "Name"));
  print_out(std::string(70, '-'));
  for (const RepositoryInfo& repo : *repos) {
    print_out(fmt::format("{:<6} {:<30} {}", repo.id, repo.name, repo.description.value_or("")));
  }
  return {};
}

// Only an unreadable current folder makes this fail. The session and the workspace are looked up
// and reported independently, so either may be missing without hiding the other.
CliResult<void> run_info(const InfoArgs& args) {
  auto cwd = current_folder();
  if (!cwd)
    return std::unexpected(cwd.error());
  auto workspace = workspace::load_workspace_config(*cwd);
  // Inside a workspace the session is the one for that workspace's server and owner, which may
  // differ from the default server and user.
  auto session =
      workspace ? open_session(workspace->server_url, workspace->owner) : open_default_session();
  if (args.json) {
    // Left as a default value when there is no session, so the output has both the user and the
    // workspace key in every case.
    JsonValue user;
    if (session) {
      user =
          JsonValue::ordered({{"username", session->user.username}, {"role", session->user.role}});
    }
    JsonValue ws;
    if (workspace) {
      ws = JsonValue::ordered({{"repo_id", workspace->repository_id},
                               {"repo_name", workspace->repository_name},
                               {"server_url", workspace->server_url},
                               {"workspace_id", workspace->workspace_id},
                               {"workspace_name", workspace->workspace_name},
                               {"local_path", workspace->root.string()},
                               {"last_synced_revision", workspace->last_synced_revision}});
    }
    print_pretty_json(
        JsonValue::ordered({{"user", std::move(user)}, {"workspace", std::move(ws)}}));
    return {};
  }
  if (session) {
    print_out("User: " + session->user.username + " (" + session->user.role + ")");
  } else {
    print_out("User: not logged in");
  }
  print_out("");
  if (!workspace) {
    print_out("Workspace: not in a Quarvane workspace");
    return {};
  }
  print_out(
      fmt::format("Repository: {} (id: {})", workspace->repository_name, workspace->repository_id));
  print_out("Server:     " + workspace->server_url);
  print_out(fmt::format("Workspace:  {} ({})", workspace->workspace_name, workspace->workspace_id));
  print_out("Local path: " + workspace->root.string());
  print_out(fmt::format("Last sync:  revision {}", workspace->last_synced_revision));
  return {};
}

// Shows the history of one path when args.path is given, otherwise that of the whole repository.
// Both forms go to the same endpoint and differ only in the query.
CliResult<void> run_log(const LogArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const std::string repo = common::encode_path_segment(ws->workspace.repository_id);
  std::string path;
  if (args.path) {
    // The resolver is given std::cerr, so anything it writes there stays out of the log or JSON on
    // standard output.
    std::string resolved = resolve_single_path(ws->workspace.root, *args.path, std::cerr);
    path = fmt::format("/api/files/{}/history?path={}&limit={}", repo,
                       common::percent_encode(resolved), args.limit);
  } else {
    path = fmt::format("/api/files/{}/history?limit={}&offset={}", repo, args.limit, 0);
  }
  auto history = ws->session.api.history("GET", path);
  if (!history)
    return std::unexpected(history.error());
  // A reply without data counts as no commits. The empty vector is a named local because commits
  // is a reference and needs an object that lives until the end of the function.
  const std::vector<HistoryEntry> empty;
  const std::vector<HistoryEntry>& commits = history->data ? *history->data : empty;
  // As in run_repos, JSON is printed even for an empty list, before the text for no history is
  // considered.
  if (args.json) {
    print_pretty_json(commits);
    return {};
  }
  if (commits.empty()) {
    print_out("No history");
    return {};
  }
  for (const HistoryEntry& commit : commits) {
    print_out("commit " + commit.commit_hash);
    print_out("Author: " + commit.author);
    print_out("Date:   " + commit.created_at);
    print_out("");
    print_out("    " + commit.message);
    if (!commit.files.empty()) {
      print_out("");
      for (const HistoryFileEntry& file : commit.files) {
        // A deletion is a revision too, so it carries its number as well as the mark.
        print_out(file.is_delete
                      ? fmt::format("    {} (deleted, rev {})", file.path, file.revision_number)
                      : fmt::format("    {} (rev {})", file.path, file.revision_number));
      }
    }
    print_out("");
  }
  return {};
}

namespace {

// Gets the newest content whole in memory. Asking for zstd is only an offer: the reply's own
// content encoding decides whether the body is unpacked or copied as it is.
CliResult<std::vector<std::uint8_t>> fetch_latest(const ApiClient& api, std::string_view repo_id,
                                                  std::string_view path) {
  HttpRequest request;
  request.method = "GET";
  request.url = fmt::format("/api/files/{}/content?path={}", common::encode_path_segment(repo_id),
                            common::percent_encode(path));
  request.headers.push_back("X-Accept-Compression: zstd");
  request.download = true;
  auto response = api.send(std::move(request));
  if (!response)
    return std::unexpected(format_error_chain(std::move(response.error())));
  // A reply with an error status still counts as a successful send, so the status needs its own
  // check. Without it the server's error text would be returned as the file's content.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(map_api_error(response->status, utf8_lossy(response->body)));
  }
  // A view into the response's own storage, so response must stay alive and unchanged until the
  // bytes are unpacked or copied.
  std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(response->body.data()),
                                     response->body.size());
  if (response->content_encoding && *response->content_encoding == "zstd") {
    // A body that cannot be unpacked is reported as a server error, because the server declared
    // the encoding.
    auto plain = storage::decompress_bounded(body);
    if (!plain)
      return std::unexpected(CliError::server(plain.error().message()));
    return std::move(*plain);
  }
  return std::vector<std::uint8_t>(body.begin(), body.end());
}

}  // namespace

// Takes one of two routes: with args.output the download goes to disk, without it the bytes are
// held in memory and written to standard output.
CliResult<void> run_content(const ContentArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  std::string path = resolve_single_path(ws->workspace.root, args.path, std::cerr);
  if (args.output) {
    // Streamed into the temporary file beside the output, never held whole.
    ApiClient& api = ws->session.api;
    const std::string& repo_id = ws->workspace.repository_id;
    // The lambda captures path, api and repo_id by reference, so it has to run before this block
    // is left, as it does inside write_output_file_with. The optional revision is passed on as it
    // is, so one call serves both the latest content and a given revision.
    CliFiller download([&](const fs::path& temp) -> CliResult<void> {
      auto written = api.download_content_to_file(repo_id, path, args.revision, temp);
      if (!written)
        return std::unexpected(written.error());
      return {};
    });
    return download.result(
        workspace::write_output_file_with(fs::path(*args.output), download.filler()));
  }
  auto bytes = args.revision ? ws->session.api.download_content(ws->workspace.repository_id, path,
                                                                *args.revision)
                             : fetch_latest(ws->session.api, ws->workspace.repository_id, path);
  if (!bytes)
    return std::unexpected(bytes.error());
  // An empty file skips the write, since its data pointer may be null. Otherwise a count below the
  // full size means that the output was cut short, which is an error.
  if (!bytes->empty() && std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size()) {
    return std::unexpected(CliError::io(std::make_error_code(std::errc::io_error)));
  }
  // Standard output is buffered, so a full disk or a closed pipe may show up only here. Without
  // this check the command could report success for bytes that never arrived.
  if (std::fflush(stdout) != 0) {
    return std::unexpected(CliError::io(std::error_code(errno, std::generic_category())));
  }
  return {};
}

}  // namespace quarvane::cli
