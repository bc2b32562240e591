// Small pieces the workspace commands share: reading a workspace's
// configuration as a TOML document, the text form of an id however it was
// written, the default ignore file, and the desktop's form of a workspace
// library error.
#ifndef QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_FILES_H_
#define QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "desktop/net/command_error.h"
#include "json/value.h"

namespace quarvane::desktop {

// CONFIG_ERROR with the TOML reader's text when `text` does not parse.
CommandResult<toml::table> parse_workspace_toml(std::string_view text);

// An id as text: a string unchanged, an integer in decimal, anything else
// in its TOML (or JSON) text form.
std::string toml_text_form(const toml::node& value);
std::string json_text_form(const json::JsonValue& value);

// The [repository] id of <root>/.quarvane/config.toml in its text form;
// empty when the file cannot be read or parsed or has none.
std::string repository_id_in(const std::filesystem::path& root);

// Writes the default ignore text to <root>/.quarvaneignore when there is no
// entry of that name, logging `note` first; a failed write is passed over.
// An existing file, even an empty one, is the user's and never touched.
void write_default_ignore_file(const std::filesystem::path& root, std::string_view note);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_FILES_H_
