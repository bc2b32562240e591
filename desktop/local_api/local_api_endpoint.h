// The loopback endpoint as a program holds it: the manifest, the hook the
// sign-in code calls when the accounts change, the start on the runtime
// (its failure logged, the program going on without the endpoint) and the
// stop at exit, which withdraws the manifest.
#ifndef QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_ENDPOINT_H_
#define QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_ENDPOINT_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/core/app_state.h"
#include "desktop/core/runtime.h"
#include "desktop/local_api/local_api_manifest.h"

namespace quarvane::desktop {

class LocalApiEndpoint {
 public:
  // `folder` holds the manifest; the user configuration folder when unset.
  explicit LocalApiEndpoint(std::optional<std::filesystem::path> folder = std::nullopt);
  LocalApiEndpoint(const LocalApiEndpoint&) = delete;
  LocalApiEndpoint& operator=(const LocalApiEndpoint&) = delete;
  ~LocalApiEndpoint();

  // For AuthServices::accounts_changed.
  std::function<void(const AppState&)> accounts_hook() const;

  // Starts the endpoint as a task on `runtime`, which outlives this object's
  // stop(); a failed start is logged as "Local API failed to start: {}".
  // `started` (if given) is called with the outcome, for hosts and tests
  // that wait for it.
  void start(SharedAppState state, Runtime& runtime,
             std::function<void(bool served)> started = nullptr);

  // Ends serving and withdraws the manifest; a start still under way is
  // stopped as soon as it has bound. Idempotent.
  void stop();

  const std::shared_ptr<LocalApiManifest>& manifest() const { return manifest_; }
  // The bound port, once serving.
  std::optional<std::uint16_t> port() const;

 private:
  struct Holder;
  std::shared_ptr<LocalApiManifest> manifest_;
  std::shared_ptr<Holder> holder_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_ENDPOINT_H_
