/*
 * Works out which requested paths the user now holds by asking the server for their status and
 * matching each lock holder against the user name. Both entry points skip the request when nothing
 * failed and share one matching step. They part only when the request fails: one logs a warning
 * and gives back the whole request, the other returns the error.
 */
#include "desktop/workspace/owned_checkouts.h"

#include <set>

#include "common/log.h"
#include "desktop/core/log_targets.h"

namespace quarvane::desktop {
namespace {

// Only A to Z are folded, by adding 32 ('A' is 65, 'a' is 97); other bytes, such as those of a
// UTF-8 letter, must match exactly, whatever the locale.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The requested paths, in request order, that `status` names `username` as
// holder of.
std::vector<std::string> held_by(const std::vector<LocalFileEntry>& status,
                                 const std::vector<std::string>& requested,
                                 const std::optional<std::string>& username) {
  // Stays empty without a user name, so nothing is then reported as held.
  std::set<std::string, std::less<>> owned;
  if (username) {
    for (const LocalFileEntry& entry : status) {
      if (entry.locked_by && equal_ignoring_ascii_case(*entry.locked_by, *username))
        owned.insert(entry.path);
    }
  }
  std::vector<std::string> out;
  // Walking the request rather than the status keeps its order and repeats, and drops a status
  // entry nobody asked for.
  for (const std::string& path : requested) {
    if (owned.contains(path))
      out.push_back(path);
  }
  return out;
}

}  // namespace

std::vector<std::string> filter_owned_checkouts(const ApiClient& client, std::string_view repo_id,
                                                const std::vector<std::string>& requested,
                                                std::size_t failed,
                                                const std::optional<std::string>& username) {
  if (failed == 0)
    return requested;
  CommandResult<std::vector<LocalFileEntry>> status = client.file_status(repo_id, requested);
  if (!status) {
    log::warn(kFilesLogTarget, "filter_owned_checkouts: failed to fetch lock owners (" +
                                   status.error().display_text() + "), tracking all " +
                                   std::to_string(requested.size()) + " requested path(s)");
    return requested;
  }
  return held_by(*status, requested, username);
}

CommandResult<std::vector<std::string>> owned_checkouts_or_error(
    const ApiClient& client, std::string_view repo_id, const std::vector<std::string>& requested,
    std::size_t failed, const std::optional<std::string>& username) {
  if (failed == 0)
    return requested;
  CommandResult<std::vector<LocalFileEntry>> status = client.file_status(repo_id, requested);
  if (!status)
    return std::unexpected(std::move(status.error()));
  return held_by(*status, requested, username);
}

}  // namespace quarvane::desktop
