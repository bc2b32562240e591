// Installing the precompiled editor binaries the server holds for the
// repository and "Win64": decide whether it is possible and needed, download
// what differs into .quarvane/binaries-staging, check the set fits this
// machine's engine, swap the files in (all or none) and record the marker.
// Every outcome, failures included, is an answer with a status.
#ifndef QUARVANE_DESKTOP_BUILDS_BINARIES_INSTALL_H_
#define QUARVANE_DESKTOP_BUILDS_BINARIES_INSTALL_H_

#include <optional>
#include <string>
#include <string_view>

#include "desktop/builds/builds_services.h"
#include "desktop/core/ipc_dispatcher.h"
#include "json/record.h"

namespace quarvane::desktop {

struct InstallOutcome {
  std::string status;  // "installed", "up_to_date", "not_available", "local_code_changes",
                       // "stale", "engine_mismatch", "needs_ue_closed", "error"
  std::optional<std::string> commit_hash;
  std::optional<std::string> message;

  bool operator==(const InstallOutcome&) const = default;
};
QUARVANE_JSON_RECORD(InstallOutcome, QUARVANE_JSON_FIELD(status), QUARVANE_JSON_FIELD(commit_hash),
                     QUARVANE_JSON_FIELD(message));

// The BuildId of an UnrealEditor.modules text (one leading byte-order mark
// removed); nothing when it has none.
std::optional<std::string> read_modules_build_id(std::string_view text);

// Nothing when a published entry's path may be installed: relative, "/"
// separators, no empty, "." or ".." component, under Binaries/ or a
// plugin's Binaries/, outside the reserved plugin. INVALID_PATH otherwise.
std::optional<CommandError> check_binaries_manifest_path(std::string_view path);

// try_install_editor_binaries
void register_binaries_install_commands(CommandTable& table, const BuildsServices& services);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_BINARIES_INSTALL_H_
