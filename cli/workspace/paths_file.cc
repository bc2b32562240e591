/*
 * Collects a command's path arguments and reads the optional list file behind them. The file is
 * first read whole under a size limit, then checked for UTF-8 and NUL bytes, and only then split
 * into trimmed lines, so a bad file yields an error and no partial list. Every failure gets the
 * same message prefix with its own reason.
 */
#include "cli/workspace/paths_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "workspace/unicode_text.h"

namespace quarvane::cli {
namespace {

namespace fs = std::filesystem;

CliError paths_file_error(const fs::path& path, std::string_view reason) {
  return CliError::other("cannot read --paths-file " + path.string() + ": " + std::string(reason));
}

// The whole file, read to its end (it may be a pipe, whose size nothing
// tells beforehand), or an error once it passes kMaxPathsFileBytes.
CliResult<std::string> read_paths_file_text(const fs::path& path) {
  // Close-on-exec keeps the descriptor from leaking into a program started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(paths_file_error(path, std::generic_category().message(errno)));
  std::string text;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    // A signal can interrupt a blocking read, for instance on a pipe, before any data arrives;
    // that is no failure, so the read is repeated.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(paths_file_error(path, std::generic_category().message(err)));
    }
    if (got == 0)
      break;
    // Tested before appending, so the text never grows past the limit; a file of exactly the limit
    // is still accepted.
    if (text.size() + static_cast<std::size_t>(got) > kMaxPathsFileBytes) {
      ::close(fd);
      return std::unexpected(paths_file_error(
          path, fmt::format("it is larger than {} MiB; give at most that many bytes of paths, "
                            "one per line",
                            kMaxPathsFileBytes >> 20)));
    }
    text.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

CliResult<std::vector<std::string>> read_paths_file(const fs::path& path) {
  auto text = read_paths_file_text(path);
  if (!text)
    return std::unexpected(text.error());
  if (!workspace::is_valid_utf8(*text))
    return std::unexpected(paths_file_error(path, "stream did not contain valid UTF-8"));
  if (const std::size_t nul = text->find('\0'); nul != std::string::npos) {
    // The newlines before the NUL plus one give a line number counted from 1.
    const auto line =
        std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
    return std::unexpected(paths_file_error(
        path, fmt::format("line {} holds a NUL byte, which no path may hold", line)));
  }
  std::vector<std::string> paths;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a further newline, end is npos and substr takes all that is left, so an unterminated
    // last line counts. Trimming also removes the "\r" of Windows line ends.
    std::string_view line = workspace::trim_unicode(rest.substr(0, end));
    if (!line.empty())
      paths.emplace_back(line);
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return paths;
}

CliResult<std::vector<std::string>> path_arguments(const std::vector<std::string>& paths,
                                                   const std::optional<std::string>& paths_file) {
  std::vector<std::string> arguments = paths;
  if (!paths_file)
    return arguments;
  auto lines = read_paths_file(*paths_file);
  if (!lines)
    return std::unexpected(lines.error());
  // Typed paths stay ahead of the file's lines, and duplicates are kept.
  arguments.insert(arguments.end(), lines->begin(), lines->end());
  return arguments;
}

}  // namespace quarvane::cli
