/*
 * Keeps one file in step with the bound endpoint and the signed-in accounts until the endpoint
 * stops. publish() records port and token once, the accounts rewrite takes both from that record,
 * and withdraw() compares the file's token with it to tell its own file from another's. One mutex
 * covers each write and the withdrawal, so a rewrite racing with the stop either finishes before
 * the removal or finds the withdrawn flag and writes nothing.
 */
#include "desktop/local_api/local_api_manifest.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/log.h"
#include "desktop/core/app_config.h"
#include "desktop/core/app_version.h"
#include "desktop/local_api/log_targets.h"
#include "user_config/user_config_dir.h"

namespace quarvane::desktop {
namespace {}  // namespace

LocalApiManifest::LocalApiManifest(std::optional<std::filesystem::path> folder)
    : folder_(folder ? std::move(folder) : config_dir()) {}

void LocalApiManifest::publish(LocalApiInfo info) {
  std::lock_guard lock(mu_);
  if (!info_)
    info_ = std::move(info);
}

std::optional<LocalApiInfo> LocalApiManifest::info() const {
  std::lock_guard lock(mu_);
  return info_;
}

// Takes no lock: the folder is const, and write_locked and withdraw call this with the mutex held,
// which is not recursive.
std::optional<std::filesystem::path> LocalApiManifest::path() const {
  if (!folder_)
    return std::nullopt;
  return *folder_ / kLocalApiManifestFile;
}

std::expected<void, std::string> LocalApiManifest::write(
    std::uint16_t port, std::string_view token, const std::vector<LocalApiAccount>& accounts) {
  std::lock_guard lock(mu_);
  return write_locked(port, token, accounts);
}

// Expects the mutex held. A withdrawn manifest counts as success, so a late rewrite logs no
// failure.
std::expected<void, std::string> LocalApiManifest::write_locked(
    std::uint16_t port, std::string_view token, const std::vector<LocalApiAccount>& accounts) {
  if (withdrawn_)
    return {};
  std::optional<std::filesystem::path> target = path();
  if (!target)
    return std::unexpected("could not locate user config dir");
  if (auto made = user_config::create_user_folder(*folder_); !made)
    return std::unexpected(made.error().message());
  std::string text = local_api_manifest_toml(
      LocalApiManifestContent{port, std::string(token), std::string(kAppVersion), accounts});
  // The token is a bearer secret for every signed-in account: the file is
  // the user's alone from its first byte.
  auto written =
      common::replace_file_atomic(*target, text, common::default_temp_name(*target), 0600);
  if (!written)
    return std::unexpected(written.error().message());
  log::info(kLocalApiLogTarget, fmt::format("Local API manifest written to {}", target->string()));
  return {};
}

void LocalApiManifest::withdraw() {
  std::lock_guard lock(mu_);
  withdrawn_ = true;  // no write from here on, whatever happens to the file
  if (removed_)
    return;
  std::optional<std::filesystem::path> target = path();
  // Without a published token no file can be recognised as this process's, so the matter is
  // settled and later calls return early.
  if (!info_ || !target) {
    removed_ = true;
    return;
  }
  // The file is settled only once it is known gone or known to be another
  // endpoint's: a read that failed for want of a descriptor, say, leaves
  // the removal to the next call (stopping calls it again).
  auto text = common::read_file(*target);
  if (!text) {
    if (text.error().code == std::errc::no_such_file_or_directory)
      removed_ = true;
    else
      log::warn(kLocalApiLogTarget,
                "Could not withdraw the local API manifest: " + text.error().message());
    return;
  }
  auto content = parse_local_api_manifest(*text);
  // A file that does not parse is left in place like one with another token: neither can be shown
  // to be ours.
  if (!content || content->token != info_->token) {
    removed_ = true;
    return;
  }
  // ENOENT means the file vanished after the read, which is as good as removed.
  if (::unlink(target->c_str()) == 0 || errno == ENOENT) {
    removed_ = true;
    return;
  }
  log::warn(kLocalApiLogTarget,
            fmt::format("Could not withdraw the local API manifest: {}: {}", target->string(),
                        std::generic_category().message(errno)));
}

std::vector<LocalApiAccount> local_api_accounts(const AppState& state) {
  std::vector<LocalApiAccount> accounts;
  for (const auto& [key, session] : state.sessions) {
    // The id is text in the session and a number in the file: "42" becomes 42, and "x", which is
    // no number, becomes 0.
    accounts.push_back(
        {key, session.username, manifest_user_id(session.user.id), session.server_url});
  }
  return accounts;
}

void rewrite_local_api_accounts(LocalApiManifest& manifest, const AppState& state) {
  // info() and write() lock separately; a withdrawal between the two is caught by the flag that
  // write() checks under the lock.
  std::optional<LocalApiInfo> info = manifest.info();
  if (!info)
    return;
  auto written = manifest.write(info->port, info->token, local_api_accounts(state));
  if (!written) {
    log::warn(kLocalApiLogTarget,
              fmt::format("Failed to rewrite local-api manifest accounts: {}", written.error()));
  }
}

}  // namespace quarvane::desktop
