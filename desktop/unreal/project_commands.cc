// detect_unreal_project and set_unreal_engine_path: the project of the
// active workspace, and the engine recorded for it in [unreal].
#include <algorithm>
#include <array>
#include <cctype>

#include "common/log.h"
#include "desktop/unreal/command_groups.h"
#include "desktop/unreal/engine_install.h"
#include "desktop/unreal/tool_run.h"
#include "desktop/unreal/unreal_project.h"
#include "desktop/unreal/unreal_section.h"
#include "desktop/unreal/workspace_root.h"

namespace quarvane::desktop {

namespace {

bool is_braced(std::string_view association) {
  return association.starts_with('{') && association.ends_with('}');
}

// Records the engine root beside the project's association. Detection goes
// on whatever happens; a failure is only logged.
void record(const std::filesystem::path& workspace, std::string_view root,
            std::string_view association) {
  CommandResult<void> saved = save_unreal_section(workspace, root, association);
  if (!saved) {
    log::warn(kUnrealLogTarget, "could not record the Unreal Engine of the workspace",
              {{"error", saved.error().display_text()}});
  }
}

// Whether a root the user gave matches the association; nothing when that
// cannot be told.
std::optional<bool> root_matches(std::string_view root, std::string_view association,
                                 const std::optional<std::string>& discovered) {
  // A GUID says nothing about a version, so the root can only be compared with the registered
  // build. The comparison is of text: the same folder written with a trailing slash counts as
  // different.
  if (is_braced(association)) {
    if (!discovered)
      return std::nullopt;
    return *discovered == root;
  }
  // For a version the root's own Build.version decides, and what discovery found plays no part.
  std::optional<std::string> version = read_engine_version(std::filesystem::path(root));
  if (!version)
    return std::nullopt;
  return *version == association;
}

// The engine root in effect after reconciling what [unreal] holds with the
// project's association `a` and what discovery found.
std::string reconcile(const std::filesystem::path& workspace, const UnrealSection& stored,
                      const std::string& a, const std::optional<std::string>& discovered) {
  const std::string& p = stored.engine_path;
  const std::string& s = stored.engine_association;
  // With an unchanged association a stored root is kept as it is, even if it is of another
  // version: 5.3 recorded with a 5.4 root stays. Discovery only fills an empty root.
  if (!s.empty() && s == a) {
    if (p.empty() && discovered) {
      record(workspace, *discovered, a);
      return *discovered;
    }
    return p;
  }
  if (!s.empty()) {
    // The project moved to another engine: the old one is no longer used.
    std::string root = discovered.value_or(std::string());
    // The new association is recorded even when nothing was found, with an empty root. The next
    // detection then takes the branch above and fills the root once an engine turns up.
    record(workspace, root, a);
    return root;
  }
  if (p.empty()) {
    if (discovered) {
      record(workspace, *discovered, a);
      return *discovered;
    }
    return p;
  }
  // Here a root is stored without an association, as after set_unreal_engine_path without a
  // readable project. An undecided match leaves the file alone, so the next detection asks again.
  std::optional<bool> matches = root_matches(p, a, discovered);
  if (!matches)
    return p;
  if (*matches) {
    // Recording the association beside the root makes later detections take the first branch and
    // skip this comparison.
    record(workspace, p, a);
    return p;
  }
  // The root is of another engine, so a discovered one replaces it. With none discovered it stays
  // in use but unrecorded, and a later detection can still replace it.
  if (discovered) {
    record(workspace, *discovered, a);
    return *discovered;
  }
  return p;
}

asio::awaitable<CommandResult<std::optional<UnrealProjectInfo>>> detect_unreal_project(
    CommandContext ctx, UnrealServices services) {
  CommandResult<std::filesystem::path> workspace = co_await open_workspace_root(ctx.state);
  if (!workspace)
    co_return std::unexpected(std::move(workspace.error()));
  // The lambda refers to the coroutine's locals and parameters, which stay alive in its frame
  // while the result is awaited.
  co_return co_await ctx.run_blocking([&]() -> CommandResult<std::optional<UnrealProjectInfo>> {
    std::optional<std::filesystem::path> uproject = find_uproject(*workspace);
    if (!uproject)
      return std::nullopt;
    UnrealSection stored = read_unreal_section(*workspace);
    // The project is read twice: first for the association, on which the root depends, then with
    // the root for the reply. A project that cannot be read fails here, before anything is
    // recorded.
    CommandResult<UnrealProjectInfo> project = read_uproject_info(*uproject, "");
    if (!project)
      return std::unexpected(std::move(project.error()));
    // Without an association this stored root goes into the reply unchanged, and no search is
    // made.
    std::string root = stored.engine_path;
    const std::string& a = project->engine_association;
    if (!a.empty()) {
      std::optional<std::string> discovered =
          discover_engine_root(a, *services.registry, services.getenv("PROGRAMDATA"));
      root = reconcile(*workspace, stored, a, discovered);
    }
    CommandResult<UnrealProjectInfo> info = read_uproject_info(*uproject, root);
    if (!info)
      return std::unexpected(std::move(info.error()));
    return std::move(*info);
  });
}

// Compares in lower case, so the fragments must be lower case too. "/opt/UE_5.3" matches by
// "/ue_", while "/opt/UnrealEngine" does not match, for want of a separator after the name.
bool looks_like_epic_install(std::string_view path) {
  std::string lower(path);
  // tolower is undefined for negative values, which a plain char can hold for bytes outside ASCII;
  // hence the unsigned char.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 6> kFragments = {
      "epic games\\ue_", "/epic games/ue_", "\\unrealengine\\", "/unrealengine/", "\\ue_", "/ue_"};
  return std::ranges::any_of(
      kFragments, [&](std::string_view f) { return lower.find(f) != std::string::npos; });
}

asio::awaitable<CommandResult<void>> set_unreal_engine_path(CommandContext ctx,
                                                            std::string engine_path) {
  CommandResult<std::filesystem::path> workspace = co_await open_workspace_root(ctx.state);
  if (!workspace)
    co_return std::unexpected(std::move(workspace.error()));
  co_return co_await ctx.run_blocking([&]() -> CommandResult<void> {
    // A relative root would be taken from wherever this program was started.
    if (!std::filesystem::path(engine_path).is_absolute() || !is_engine_root(engine_path)) {
      return std::unexpected(CommandError::config_error(
          "Invalid Unreal Engine path: '" + engine_path +
          "' is not a recognizable engine install (missing Engine/Build/BatchFiles or "
          "Engine/Binaries, or path canonicalization failed)"));
    }
    // This only warns; the path is still saved.
    if (!looks_like_epic_install(engine_path)) {
      log::warn(kUnrealLogTarget, "Quarvane: engine_path '" + engine_path +
                                      "' does not match a known Epic install root - accepting "
                                      "but flagging for review");
    }
    std::string association;
    if (std::optional<std::filesystem::path> uproject = find_uproject(*workspace)) {
      // A project that cannot be read does not stop the command: the association stays empty, and
      // a later detection reconciles the root.
      if (CommandResult<UnrealProjectInfo> info = read_uproject_info(*uproject, ""))
        association = info->engine_association;
    }
    // Unlike in detection, a failed save is the command's reply, since saving is all it was asked
    // to do.
    return save_unreal_section(*workspace, engine_path, association);
  });
}

}  // namespace

void register_project_commands(CommandTable& table, const UnrealServices& services) {
  // The services are captured by copy, so the handler does not depend on the caller's object
  // living on.
  table.add("detect_unreal_project", [services](CommandContext ctx) {
    return detect_unreal_project(std::move(ctx), services);
  });
  table.add("set_unreal_engine_path", set_unreal_engine_path, arg<std::string>("enginePath"));
}

}  // namespace quarvane::desktop
