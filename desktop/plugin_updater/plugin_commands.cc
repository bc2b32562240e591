/*
 * Carries out ensure_ue_plugin as one coroutine that goes from local checks to costly steps:
 * project path, engine version, manifest, build choice, then a comparison of that build with the
 * marker in the project. The comparison yields a PluginState, which decides between answering at
 * once, reporting an offer, and downloading and installing. Calls made through one registration
 * share the settings and a table of per-project mutexes. The marker is written after a successful
 * install, and the next call compares against it.
 */
#include "desktop/plugin_updater/plugin_commands.h"

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "desktop/plugin_updater/plugin_download.h"
#include "desktop/plugin_updater/plugin_install.h"
#include "desktop/plugin_updater/plugin_marker.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlatform = "Win64";

// One install at a time per project folder: two would share the staging
// and backup folders. Held by the command's row, not by the process.
class ProjectInstallLocks {
 public:
  // Two spellings of one folder, such as a/../b and b, canonicalise to one key and so share a
  // mutex. mu_ guards just the map lookup; the caller locks the returned mutex itself, and entries
  // stay in the map.
  std::shared_ptr<std::mutex> for_project(const fs::path& project) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(project, ec);
    if (ec)
      key = project;
    std::lock_guard lock(mu_);
    std::shared_ptr<std::mutex>& slot = locks_[key.string()];
    if (!slot)
      slot = std::make_shared<std::mutex>();
    return slot;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

struct PluginCommandState {
  PluginUpdaterSettings settings;
  ProjectInstallLocks locks;
};

enum class PluginState { kNotInstalled, kEngineChanged, kUpdate, kUpToDate };

PluginState compare(const std::optional<InstalledMarker>& marker, const records::PluginBuild& build,
                    const std::string& plugin_version) {
  if (!marker)
    return PluginState::kNotInstalled;
  if (marker->ue_version != build.ue_version)
    return PluginState::kEngineChanged;
  if (marker->plugin_version != plugin_version)
    return PluginState::kUpdate;
  // The same version with another digest is a rebuilt archive and counts as an update.
  if (same_digest(marker->sha256, build.sha256))
    return PluginState::kUpToDate;
  return PluginState::kUpdate;
}

PluginEnsureOutcome outcome(std::string action, const std::string& ue,
                            const std::string& plugin_version, std::string message) {
  return {std::move(action), ue, plugin_version, std::move(message)};
}

// Expects kUpdate or kEngineChanged; any other state would be worded as an update.
PluginEnsureOutcome available(PluginState state, const std::string& ue,
                              const std::string& version) {
  bool engine = state == PluginState::kEngineChanged;
  return outcome(
      engine ? "upgrade_ue_available" : "update_available", ue, version,
      fmt::format(
          "{} ({}) is available for UE {}. Click to install (close Unreal first).",
          engine ? "A Quarvane plugin build for the new UE version" : "A newer Quarvane plugin",
          version, ue));
}

PluginEnsureOutcome installed(PluginState state, const std::string& ue,
                              const std::string& version) {
  std::string_view action = "installed";
  std::string_view word = "Installed";
  if (state == PluginState::kUpdate) {
    action = "updated";
    word = "Updated";
  } else if (state == PluginState::kEngineChanged) {
    action = "upgraded_ue";
    word = "Reinstalled (new UE version)";
  }
  return outcome(std::string(action), ue, version,
                 fmt::format("{} Quarvane plugin {} for UE {}.", word, version, ue));
}

std::string seconds_since_1970(const AuthServices& services) {
  auto now = services.clock ? services.clock->now() : std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives an empty string instead of a negative number.
  return seconds < 0 ? std::string() : std::to_string(seconds);
}

// The project folder of an existing .uproject file.
CommandResult<fs::path> project_folder(const std::string& uproject) {
  fs::path path(uproject);
  // A bare root such as "/" has no relative part, so no file name and no project folder.
  if (uproject.empty() || !path.has_relative_path())
    return std::unexpected(CommandError::invalid_path("uproject has no parent dir: " + uproject));
  std::error_code ec;
  if (path.extension() != ".uproject" || !fs::is_regular_file(path, ec))
    return std::unexpected(
        CommandError::invalid_path("not an existing .uproject file: " + uproject));
  fs::path parent = path.parent_path();
  // A bare "Game.uproject" has an empty parent path, which stands for the current folder.
  return parent.empty() ? fs::path(".") : parent;
}

// Installs and, once the plugin is in, records it; an install error is
// returned apart from a marker failure, which is the command's error.
struct InstallRun {
  CommandResult<void> install;
  CommandResult<void> marker;
};

asio::awaitable<CommandResult<PluginEnsureOutcome>> ensure_ue_plugin(
    std::shared_ptr<PluginCommandState> shared, CommandContext ctx, std::string uproject,
    std::string engine_path, std::string association, bool apply) {
  CommandResult<fs::path> project = project_folder(uproject);
  if (!project)
    co_return std::unexpected(project.error());

  // Resolved before the first request, so a project without a known engine version is answered
  // without using the network.
  std::optional<std::string> ue = resolve_plugin_ue_version(association, engine_path);
  if (!ue) {
    std::string_view trimmed = association;
    // Leading blanks are skipped so that " {4A2B-11}" is still recognised as a GUID.
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
      trimmed.remove_prefix(1);
    std::string message =
        trimmed.starts_with('{')
            ? "The project uses a source-built engine (GUID EngineAssociation): locate your "
              "Unreal Engine installation so the matching plugin version can be installed."
            : "The project's Unreal Engine version is unknown (no EngineAssociation): locate "
              "your Unreal Engine installation so the matching plugin version can be installed.";
    co_return PluginEnsureOutcome{"needs_engine_path", "", std::nullopt, std::move(message)};
  }

  const PluginUpdaterSettings& settings = shared->settings;
  // The lambda captures by reference: the coroutine frame keeps shared, and with it settings,
  // alive while the call is awaited.
  CommandResult<records::PluginManifest> manifest =
      co_await ctx.run_blocking([&] { return fetch_plugin_manifest(settings); });
  if (!manifest)
    co_return std::unexpected(manifest.error());
  const std::string& version = manifest->plugin_version;

  const records::PluginBuild* build = nullptr;
  // The first match wins, and the platform must match in case too: "win64" is passed over. The
  // pointer refers into manifest, which must therefore outlive every use of build.
  for (const records::PluginBuild& candidate : manifest->builds) {
    if (candidate.ue_version == *ue && candidate.platform == kPlatform) {
      build = &candidate;
      break;
    }
  }
  if (build == nullptr)
    co_return outcome(
        "unavailable", *ue, version,
        fmt::format("No Quarvane plugin build published for UE {} ({}) yet.", *ue, kPlatform));

  std::optional<InstalledMarker> marker = read_installed_marker(*project);
  std::error_code ec;
  // Without its descriptor the folder holds no plugin the editor can load,
  // whatever the marker says: it is installed again.
  const bool descriptor = fs::exists(plugin_dir(*project) / "Quarvane.uplugin", ec);
  PluginState state = descriptor ? compare(marker, *build, version) : PluginState::kNotInstalled;
  if (state == PluginState::kUpToDate)
    co_return outcome("up_to_date", *ue, version,
                      fmt::format("Quarvane plugin {} is up to date for UE {}.", version, *ue));
  // symlink_status does not follow links, so a marker that is a dangling link still counts as
  // present and does not make the plugin a user's copy.
  if (state == PluginState::kNotInstalled && descriptor && !apply &&
      fs::symlink_status(installed_marker_path(*project), ec).type() == fs::file_type::not_found) {
    // A plugin without any marker file is a copy the user put there: it is
    // replaced only when asked. A marker that cannot be read (damaged, or
    // lacking a field) is ours, and counts as none: the plugin is installed.
    co_return available(PluginState::kUpdate, *ue, version);
  }
  if (state != PluginState::kNotInstalled && !apply)
    co_return available(state, *ue, version);

  // Downloaded before the project lock is taken, so a slow transfer does not hold up another
  // install in the same project.
  CommandResult<std::string> archive =
      co_await ctx.run_blocking([&] { return download_plugin_zip(settings, *build); });
  if (!archive)
    co_return std::unexpected(archive.error());

  InstalledMarker fresh{version, *ue, build->sha256, seconds_since_1970(ctx.services)};
  std::shared_ptr<std::mutex> lock = shared->locks.for_project(*project);
  // The mutex is locked and released inside one blocking call, on one thread, as std::mutex
  // demands; no co_await may come between. Writing the marker under the same lock keeps it matched
  // to the plugin installed last.
  InstallRun run = co_await ctx.run_blocking([&] {
    std::lock_guard held(*lock);
    InstallRun out{install_plugin_archive(*project, *archive, settings.install), {}};
    if (out.install)
      out.marker = write_installed_marker(*project, fresh);
    return out;
  });
  // A failed install is a normal outcome whose message carries the cause, so the caller can offer
  // a retry.
  if (!run.install)
    co_return outcome("needs_ue_closed", *ue, version,
                      "Could not install the plugin (close Unreal Editor and retry). " +
                          run.install.error().display_text());
  if (!run.marker)
    co_return std::unexpected(run.marker.error());
  // state still describes the project before the install, which picks between installed, updated
  // and upgraded_ue.
  co_return installed(state, *ue, version);
}

}  // namespace

void register_plugin_updater_commands(CommandTable& table, PluginUpdaterSettings settings) {
  while (settings.download_base.ends_with('/'))
    settings.download_base.pop_back();
  // Each handler call gets its own reference to this state, so a running coroutine keeps it alive
  // even if the table goes away.
  auto shared = std::make_shared<PluginCommandState>();
  shared->settings = std::move(settings);
  // The arg entries match the lambda's parameters by position. Three of them are strings, so a
  // swapped pair would still compile.
  table.add(
      "ensure_ue_plugin",
      [shared](CommandContext ctx, std::string uproject, std::string engine_path,
               std::string association, bool apply) {
        return ensure_ue_plugin(shared, std::move(ctx), std::move(uproject), std::move(engine_path),
                                std::move(association), apply);
      },
      arg<std::string>("uprojectPath"), arg<std::string>("enginePath"),
      arg<std::string>("engineAssociation"), arg<bool>("apply"));
}

}  // namespace quarvane::desktop
