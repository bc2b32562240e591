/*
 * Turns a project's engine association into an engine root on disk, and reads facts about such a
 * root. A search asks the registry first and, for versions, the launcher's JSON list when the
 * registry has nothing; what it finds must then pass one check that the folder is an engine root.
 * A failed read, parse or check comes out as an empty optional or false, so callers cannot tell a
 * missing file from a malformed one. No state is kept between calls.
 */
#include "desktop/unreal/engine_install.h"

#include <system_error>

#include "common/atomic_file.h"
#include "json/value.h"

namespace quarvane::desktop {

namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::optional<json::JsonValue> read_json_file(const std::filesystem::path& path) {
  common::IoResult<std::string> text = common::read_file(path);
  if (!text)
    return std::nullopt;
  json::JsonResult<json::JsonValue> value = json::parse_json(*text);
  if (!value)
    return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> accepted(std::optional<std::string> candidate) {
  if (!candidate || candidate->empty() || !is_engine_root(*candidate))
    return std::nullopt;
  return candidate;
}

// A malformed entry met before a match ends the search, an entry of another version is passed
// over, and a matching entry with an empty location lets the search go on.
std::optional<std::string> from_launcher_list(std::string_view version,
                                              const std::optional<std::string>& programdata) {
  if (!programdata)
    return std::nullopt;
  std::optional<json::JsonValue> list =
      read_json_file(std::filesystem::path(*programdata) / "Epic" / "UnrealEngineLauncher" /
                     "LauncherInstalled.dat");
  const json::JsonValue* installs = list ? list->find("InstallationList") : nullptr;
  if (installs == nullptr || !installs->is_array())
    return std::nullopt;
  // The comparison is exact: version "5.3" matches only the entry named "UE_5.3".
  std::string app_name = "UE_" + std::string(version);
  for (const json::JsonValue& install : *installs->as_array()) {
    const json::JsonValue* name = install.find("AppName");
    if (name == nullptr || !name->as_string())
      return std::nullopt;
    if (*name->as_string() != app_name)
      continue;
    const json::JsonValue* location = install.find("InstallLocation");
    if (location == nullptr || !location->as_string())
      return std::nullopt;
    if (!location->as_string()->empty())
      return *location->as_string();
  }
  return std::nullopt;
}

}  // namespace

EngineToolPaths engine_tool_paths(const std::filesystem::path& engine_root) {
  std::filesystem::path batch = engine_root / "Engine" / "Build" / "BatchFiles";
  return {
      .editor = engine_root / "Engine" / "Binaries" / kHostPlatform / "UnrealEditor.exe",
      .build_bat = batch / "Build.bat",
      .run_uat = batch / "RunUAT.bat",
      .platform = std::string(kHostPlatform),
  };
}

bool is_engine_root(std::string_view path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec)
    return false;
  // Only the two folders are tested, not the tools in them, so a root can pass although Build.bat
  // or the editor is missing.
  return is_folder(canonical / "Engine" / "Build" / "BatchFiles") &&
         is_folder(canonical / "Engine" / "Binaries");
}

std::optional<std::string> read_engine_version(const std::filesystem::path& engine_root) {
  std::optional<json::JsonValue> version =
      read_json_file(engine_root / "Engine" / "Build" / "Build.version");
  if (!version)
    return std::nullopt;
  const json::JsonValue* major = version->find("MajorVersion");
  const json::JsonValue* minor = version->find("MinorVersion");
  std::optional<std::int64_t> a = major ? major->as_i64() : std::nullopt;
  std::optional<std::int64_t> b = minor ? minor->as_i64() : std::nullopt;
  if (!a || !b)
    return std::nullopt;
  // Only these two numbers count: 5 and 3 give "5.3", the form in which an association names an
  // installed engine.
  return std::to_string(*a) + "." + std::to_string(*b);
}

std::optional<std::string> discover_engine_root(std::string_view association,
                                                const EngineRegistry& registry,
                                                const std::optional<std::string>& programdata) {
  if (association.starts_with('{') && association.ends_with('}')) {
    std::string_view guid = association;
    while (guid.starts_with('{'))
      guid.remove_prefix(1);
    while (guid.ends_with('}'))
      guid.remove_suffix(1);
    // "{G}" is looked up as "G". When that finds nothing there is no second try among the
    // installed versions.
    return accepted(registry.read_string(RegistryHive::kCurrentUser, kSourceBuildsKey, guid));
  }
  std::optional<std::string> installed = registry.read_string(
      RegistryHive::kLocalMachine,
      std::string(kInstalledEngineKeyPrefix) + std::string(association), kInstalledDirectoryValue);
  // A non-empty registry value decides the search: if it is no engine root, the answer is nothing
  // and the launcher's list is not asked. An empty value counts as missing.
  if (installed && !installed->empty())
    return accepted(std::move(installed));
  return accepted(from_launcher_list(association, programdata));
}

}  // namespace quarvane::desktop
