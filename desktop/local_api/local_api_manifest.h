// The manifest file of the loopback endpoint as one object per process: the
// endpoint's port and token once it is bound (set once, never changed), the
// one lock every write of "local-api.toml" takes, and the withdrawal of the
// file when the endpoint stops, so a dead port is never advertised.
//
// The sign-in code calls rewrite_local_api_accounts through its accounts
// hook whenever the signed-in accounts change; before the endpoint is bound
// and after it has stopped that writes nothing.
//
// Thread-safe.
#ifndef QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_MANIFEST_H_
#define QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_MANIFEST_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/app_state.h"
#include "desktop/local_api/manifest_text.h"

namespace quarvane::desktop {

struct LocalApiInfo {
  std::uint16_t port = 0;
  std::string token;
};

class LocalApiManifest {
 public:
  // `folder` holds the file; the user configuration folder when unset.
  explicit LocalApiManifest(std::optional<std::filesystem::path> folder = std::nullopt);
  LocalApiManifest(const LocalApiManifest&) = delete;
  LocalApiManifest& operator=(const LocalApiManifest&) = delete;

  // Records the bound endpoint; only the first call counts.
  void publish(LocalApiInfo info);
  std::optional<LocalApiInfo> info() const;

  // Writes the whole file (mode 0600, atomically): "could not locate user
  // config dir" without a folder, else the text of the failed step. Does
  // nothing once withdrawn.
  std::expected<void, std::string> write(std::uint16_t port, std::string_view token,
                                         const std::vector<LocalApiAccount>& accounts);

  // Removes the file if it still holds this process's token (another
  // program's endpoint may have written it since); later writes do nothing.
  // When the file could not be read or removed, a later call tries again.
  void withdraw();

  // Where the file goes, or none when there is no folder.
  std::optional<std::filesystem::path> path() const;

 private:
  std::expected<void, std::string> write_locked(std::uint16_t port, std::string_view token,
                                                const std::vector<LocalApiAccount>& accounts);

  const std::optional<std::filesystem::path> folder_;
  mutable std::mutex mu_;  // held across every write and the withdrawal
  std::optional<LocalApiInfo> info_;
  bool withdrawn_ = false;  // writes refused
  bool removed_ = false;    // the file is gone, or is not this process's
};

// One entry per signed-in account, in the session map's order.
std::vector<LocalApiAccount> local_api_accounts(const AppState& state);

// Rewrites the file with the accounts signed in now, keeping the port and
// token; a failure is logged, never returned. The caller holds the state's
// lock.
void rewrite_local_api_accounts(LocalApiManifest& manifest, const AppState& state);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_MANIFEST_H_
