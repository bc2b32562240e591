/*
 * Fills a command table with the workspace commands: each name is tied to its handler and to the
 * argument names that are decoded into the handler's parameters. Handlers that need just the
 * context and their arguments are passed as plain functions. Deleting a workspace and starting or
 * stopping a watch also need the file watcher, so they are closures that share one watcher state.
 * The file, checkout and checkin commands are added to the same table at the end.
 */
#include "desktop/workspace/checkin_commands.h"
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/file_watcher.h"
#include "desktop/workspace/workspace_commands.h"

namespace quarvane::desktop {

// For callers that do not need the watcher themselves: makes a new one and hands over to the
// overload below.
void register_workspace_commands(CommandTable& table, CheckinOptions checkin) {
  register_workspace_commands(table, std::make_shared<FileWatcherState>(), std::move(checkin));
}

// The closures keep their own copies of `watcher`, so it lives as long as they do, and a caller
// that passes one in sees the same watches as the commands.
void register_workspace_commands(CommandTable& table, std::shared_ptr<FileWatcherState> watcher,
                                 CheckinOptions checkin) {
  table.add("open_repository", open_repository, arg<std::string>("localPath"));
  // The arguments are listed in the order of the handler's parameters after the context; two of
  // the same type swapped here would still compile.
  table.add("select_repository", select_repository, arg<std::string>("repoId"),
            arg<std::string>("repoName"), arg<std::optional<std::string>>("workspaceName"));
  table.add("get_repository", get_repository);
  table.add("close_repository", close_repository, arg<std::optional<std::string>>("workspaceId"));
  table.add("list_repositories", list_repositories);
  table.add("get_open_tabs", get_open_tabs);
  table.add("switch_repository", switch_repository, arg<std::string>("workspaceId"));
  table.add("restore_open_tabs", restore_open_tabs);
  // Here repoId is taken as raw JSON, so a number and a text both get through, whereas
  // select_repository asks for text.
  table.add("clone_repository", clone_repository, arg<json::JsonValue>("repoId"),
            arg<std::string>("repoName"), arg<std::string>("localPath"),
            arg<std::optional<std::string>>("workspaceName"),
            arg<std::optional<bool>>("skipDownload"));
  table.add("create_repository_from_folder", create_repository_from_folder,
            arg<std::string>("localPath"), arg<std::string>("name"));
  table.add("rename_workspace", rename_workspace, arg<std::string>("workspaceId"),
            arg<std::string>("newName"));
  table.add(
      "delete_workspace",
      [watcher](CommandContext ctx, std::string workspace_id) {
        return delete_workspace(std::move(ctx), watcher, std::move(workspace_id));
      },
      arg<std::string>("workspaceId"));
  // In place: the watches are added on the watcher's own thread, so the
  // answer does not wait for a large tree.
  static constexpr auto kPath = arg<std::string>("path");
  table.add_in_place(
      "start_watching",
      [watcher](CommandContext& ctx, const IpcArgs& args, std::string_view command) {
        // A missing path is rejected before the watcher is touched, so a watch that is running
        // goes on.
        auto path = decode_arg(args, kPath, command);
        if (!path)
          return IpcReply::rejected_text(path.error());
        // Gives no result to check: a folder that cannot be watched is answered with null as well.
        watcher->start(*path, ctx.events);
        return IpcReply::resolved(nullptr);
      },
      signature_of<void>(kPath));
  table.add_in_place(
      "stop_watching",
      [watcher](CommandContext&, const IpcArgs&, std::string_view) {
        watcher->stop();
        return IpcReply::resolved(nullptr);
      },
      signature_of<void>());
  register_file_commands(table);
  register_checkout_commands(table);
  register_checkin_commands(table, std::move(checkin));
}

}  // namespace quarvane::desktop
