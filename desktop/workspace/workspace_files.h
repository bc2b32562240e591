// Small pieces the workspace commands share: the text form of an id the
// server sent however it was written, the repository id of a workspace, the
// default ignore file, and the desktop's form of a workspace library error.
#ifndef QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_FILES_H_
#define QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/net/command_error.h"
#include "json/value.h"

namespace quarvane::desktop {

// An id as text: a string unchanged, anything else in its JSON text form.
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
