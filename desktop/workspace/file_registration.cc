/*
 * Ties the command names the page calls to the functions that answer them. Each add pairs a name
 * with its function and, for a function with parameters, an arg giving the type and the key of
 * each one, such as paths in get_file_status.
 */
#include "desktop/workspace/file_commands.h"

namespace quarvane::desktop {

void register_file_commands(CommandTable& table) {
  table.add("list_files", list_files);
  table.add("get_file_status", get_file_status, arg<std::vector<std::string>>("paths"));
  table.add("list_local_files", list_local_files);
  table.add("get_dismissed_paths", get_dismissed_paths);
  table.add("set_dismissed_paths", set_dismissed_paths, arg<std::vector<std::string>>("paths"));
  table.add("check_pending_sync", check_pending_sync);
  table.add("get_file_history", get_file_history, arg<std::string>("path"));
  // Both are optional 32-bit integers, so the compiler cannot catch the two being swapped.
  table.add("get_repository_history", get_repository_history,
            arg<std::optional<std::int32_t>>("limit"), arg<std::optional<std::int32_t>>("offset"));
  table.add("download_file_revision", download_file_revision, arg<std::string>("path"),
            arg<std::int32_t>("revision"), arg<std::string>("saveTo"));
  table.add("get_revision_content", get_revision_content, arg<std::string>("path"),
            arg<std::int32_t>("revision"));
}

}  // namespace quarvane::desktop
