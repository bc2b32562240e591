/*
 * Answers registry lookups on Linux from an INI file. A lookup must name the one hive and key that
 * have a counterpart here; then the folder is worked out from the environment and the file's text
 * is scanned line by line. The file is read anew for each such lookup, so an edit shows at the
 * next one.
 */
#include <cstdlib>

#include "common/atomic_file.h"
#include "desktop/unreal/engine_registry.h"

namespace quarvane::desktop {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  // The carriage return is trimmed only at the end, where a file with CRLF line ends leaves it.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string_view strip_braces(std::string_view s) {
  while (s.starts_with('{'))
    s.remove_prefix(1);
  while (s.ends_with('}'))
    s.remove_suffix(1);
  return s;
}

class LinuxEngineRegistry final : public EngineRegistry {
 public:
  explicit LinuxEngineRegistry(std::function<std::optional<std::string>(const char*)> getenv)
      : getenv_(std::move(getenv)) {}

  std::optional<std::string> read_string(RegistryHive hive, std::string_view key,
                                         std::string_view value) const override {
    if (hive != RegistryHive::kCurrentUser || key != kSourceBuildsKey)
      return std::nullopt;
    std::optional<std::filesystem::path> folder = config_folder();
    if (!folder)
      return std::nullopt;
    common::IoResult<std::string> text =
        common::read_file(*folder / "Epic" / "UnrealEngine" / "Install.ini");
    if (!text)
      return std::nullopt;
    return install_ini_value(*text, value);
  }

 private:
  std::optional<std::filesystem::path> config_folder() const {
    // An empty or relative XDG_CONFIG_HOME is passed over as if unset, and HOME is tried next.
    if (auto xdg = getenv_("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->starts_with('/'))
      return std::filesystem::path(*xdg);
    if (auto home = getenv_("HOME"); home && !home->empty())
      return std::filesystem::path(*home) / ".config";
    return std::nullopt;
  }

  std::function<std::optional<std::string>(const char*)> getenv_;
};

}  // namespace

std::optional<std::string> install_ini_value(std::string_view text, std::string_view guid) {
  bool in_section = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without a line feed is still handled: it takes the rest of the text, and the
    // empty view then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      // Each header sets the flag anew, so any other section switches matching off again.
      in_section = line == "[Installations]";
      continue;
    }
    std::size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos)
      continue;
    // "{G} = /opt/UE" answers "/opt/UE" for "G". Only the first equals sign splits the line, so
    // the path may contain more, and the first matching key wins.
    if (strip_braces(trim(line.substr(0, eq))) == guid)
      return std::string(trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

std::shared_ptr<const EngineRegistry> system_engine_registry(
    std::function<std::optional<std::string>(const char*)> getenv) {
  // Calling an empty std::function would throw, so the process environment is put in before the
  // registry is built.
  if (!getenv) {
    getenv = [](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
  }
  return std::make_shared<LinuxEngineRegistry>(std::move(getenv));
}

}  // namespace quarvane::desktop
