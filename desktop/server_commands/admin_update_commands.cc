// The server's own software update, started by one request. Any signed-in
// user may send it: the server decides who may update it.
#include "desktop/server_commands/admin_commands.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_update_command_rows() {
  return {
      {.name = "trigger_server_update",
       .method = "POST",
       .path = "/api/admin/server/update",
       .result = text_or_empty()},
  };
}

}  // namespace quarvane::desktop
