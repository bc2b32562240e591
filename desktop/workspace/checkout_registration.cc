/*
 * Enters the checkout, lock and changelist handlers into the command table, giving each parameter
 * after the context its argument key, in the handler's parameter order.
 */
#include "desktop/workspace/checkout_commands.h"

namespace quarvane::desktop {

void register_checkout_commands(CommandTable& table) {
  table.add("checkout_files", checkout_files, arg<std::vector<std::string>>("paths"));
  table.add("revert_files", revert_files, arg<std::vector<std::string>>("paths"));
  // Handlers that take only the context, such as this one and get_changelists, list no keys.
  table.add("get_locks", get_locks);
  table.add("release_lock", release_lock, arg<std::string>("path"));
  table.add("get_changelists", get_changelists);
  table.add("create_changelist", create_changelist, arg<std::string>("name"),
            arg<std::string>("description"));
  // The key is camel case although the C++ parameter is `changelist_id`; callers depend on this
  // spelling.
  table.add("delete_changelist", delete_changelist, arg<std::uint32_t>("changelistId"));
  table.add("rename_changelist", rename_changelist, arg<std::uint32_t>("changelistId"),
            arg<std::string>("name"), arg<std::string>("description"));
  table.add("move_files_to_changelist", move_files_to_changelist,
            arg<std::vector<std::string>>("paths"), arg<std::uint32_t>("changelistId"));
}

}  // namespace quarvane::desktop
