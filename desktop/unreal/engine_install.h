// An Unreal Engine installation: what counts as one, where its editor and
// batch tools lie, its version, and how one is found for a project's engine
// association. The file names are the engine's own (Build.bat, RunUAT.bat,
// UnrealEditor.exe under Win64); on this system they are scripts started
// directly (see child_process.h).
#ifndef QUARVANE_DESKTOP_UNREAL_ENGINE_INSTALL_H_
#define QUARVANE_DESKTOP_UNREAL_ENGINE_INSTALL_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/unreal/engine_registry.h"

namespace quarvane::desktop {

// The host platform the editor targets and packaging defaults to.
inline constexpr std::string_view kHostPlatform = "Win64";

struct EngineToolPaths {
  std::filesystem::path editor;     // Engine/Binaries/Win64/UnrealEditor.exe
  std::filesystem::path build_bat;  // Engine/Build/BatchFiles/Build.bat
  std::filesystem::path run_uat;    // Engine/Build/BatchFiles/RunUAT.bat
  std::string platform;             // "Win64"
};

// Pure path joining; nothing on disk is looked at.
EngineToolPaths engine_tool_paths(const std::filesystem::path& engine_root);

// The canonical form of `path` holds Engine/Build/BatchFiles and
// Engine/Binaries as folders (links followed); false when it cannot be
// canonicalised.
bool is_engine_root(std::string_view path);

// "{MajorVersion}.{MinorVersion}" of Engine/Build/Build.version; nothing when
// the file is missing, not JSON, or either number is missing or no integer.
std::optional<std::string> read_engine_version(const std::filesystem::path& engine_root);

// The engine root registered for a (non-empty) association: a braced GUID
// is looked up among the user's source builds only; a version in the
// machine's installed engines, then in the launcher's list under
// `programdata` (the PROGRAMDATA folder, nothing when unset). A candidate
// counts only when it is an engine root; it is answered as found, not
// canonicalised.
std::optional<std::string> discover_engine_root(std::string_view association,
                                                const EngineRegistry& registry,
                                                const std::optional<std::string>& programdata);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_ENGINE_INSTALL_H_
