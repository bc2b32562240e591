// Where Unreal Engine installations register themselves: two registry keys
// and the launcher's installation list. The registry stands behind
// EngineRegistry so that the search for an engine reads the same on every
// platform and tests can fake it.
#ifndef QUARVANE_DESKTOP_UNREAL_ENGINE_REGISTRY_H_
#define QUARVANE_DESKTOP_UNREAL_ENGINE_REGISTRY_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarvane::desktop {

enum class RegistryHive { kCurrentUser, kLocalMachine };  // HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE

// The source builds a user registered: one value per build, named by its
// GUID without braces, holding the engine root.
inline constexpr std::string_view kSourceBuildsKey = "SOFTWARE\\Epic Games\\UnrealEngine\\Builds";
// The installed engines of the machine, "{}" being the version.
inline constexpr std::string_view kInstalledEngineKeyPrefix =
    "SOFTWARE\\EpicGames\\Unreal Engine\\";
inline constexpr std::string_view kInstalledDirectoryValue = "InstalledDirectory";

// Read-only string values of the registry. Thread-safe.
class EngineRegistry {
 public:
  virtual ~EngineRegistry() = default;
  // The string value, or nothing when the key or the value is missing or
  // not a string.
  virtual std::optional<std::string> read_string(RegistryHive hive, std::string_view key,
                                                 std::string_view value) const = 0;
};

// This system's registry. Linux has none; the source builds key is read
// from the [Installations] section of Epic/UnrealEngine/Install.ini in the
// user's configuration folder (XDG_CONFIG_HOME, else ~/.config), whose keys
// are the GUIDs with or without braces; the machine's hive answers nothing.
// `getenv` reads the environment (the process's when null).
std::shared_ptr<const EngineRegistry> system_engine_registry(
    std::function<std::optional<std::string>(const char*)> getenv = nullptr);

// The value of `guid` (no braces) in the [Installations] section of an
// Install.ini text; a key may carry braces.
std::optional<std::string> install_ini_value(std::string_view text, std::string_view guid);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_ENGINE_REGISTRY_H_
