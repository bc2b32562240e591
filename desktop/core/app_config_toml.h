// The TOML form of AppConfig, the one text both kinds of configuration file
// hold (config.toml and the per-account files; app_config.h says which keys
// each keeps). Pure functions of their arguments, safe from any thread.
#ifndef QUARVANE_DESKTOP_CORE_APP_CONFIG_TOML_H_
#define QUARVANE_DESKTOP_CORE_APP_CONFIG_TOML_H_

#include <expected>
#include <string>
#include <string_view>

#include "desktop/core/app_config.h"

namespace quarvane::desktop {

// Decodes one file's text. Unknown keys are skipped; a wrong type, a missing
// required key, an out-of-range number or a duplicate key fails the whole
// text with a reason.
std::expected<AppConfig, std::string> parse_app_config(std::string_view text);
// The whole record as TOML (never the two credential keys), or why it cannot
// be written: "path contains invalid UTF-8 characters" (or "text contains
// ...") for a text that is not valid UTF-8, which no reader would accept.
std::expected<std::string, std::string> write_app_config(const AppConfig& config);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_APP_CONFIG_TOML_H_
