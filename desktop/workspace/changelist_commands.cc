// The changelist commands: listing, creating, deleting and renaming the
// local changelists of the open workspace, and moving files between them.
// The state's read lock is held from finding the workspace until the store
// is written back, so the workspace cannot close in between.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "common/atomic_file.h"
#include "common/log.h"
#include "desktop/transfer/changelist_store.h"
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/log_targets.h"
#include "workspace/checkouts.h"
#include "workspace/safe_join.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

bool holds(const records::Changelist& list, const std::string& path) {
  return std::find(list.files.begin(), list.files.end(), path) != list.files.end();
}

records::Changelist* find_changelist(ChangelistStore& store, std::uint32_t id) {
  auto it = std::find_if(store.changelists.begin(), store.changelists.end(),
                         [id](const records::Changelist& list) { return list.id == id; });
  return it == store.changelists.end() ? nullptr : &*it;
}

// Loads the open workspace's store, lets `change` alter it, saves it and
// answers what `change` answers.
template <typename R>
asio::awaitable<CommandResult<R>> with_store(
    CommandContext& ctx,
    std::function<R(const fs::path&, std::string_view, ChangelistStore&)> change) {
  auto state = co_await ctx.state->read();
  CommandResult<AppState::OpenRepository> repo = state->current_repository();
  if (!repo)
    co_return std::unexpected(std::move(repo.error()));
  const fs::path root = repo->local_path;
  std::lock_guard records(workspace_records_lock());
  ChangelistStore store = load_changelist_store(root, repo->workspace_id);
  R answer = change(root, repo->workspace_id, store);
  save_changelist_store(root, repo->workspace_id, store);
  co_return answer;
}

// The checked-out set, or nothing when the records exist but cannot be read
// or decoded: then nobody knows which files are checked out, and emptying
// the changelists would lose the user's grouping for good.
std::optional<workspace::CheckedOutSet> readable_checkouts(const fs::path& root,
                                                           std::string_view workspace_id) {
  const fs::path path = workspace::checkouts_path(root, workspace_id);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found)
    return workspace::CheckedOutSet{};
  auto text = common::read_file(path);
  if (!text) {
    log::warn(kChangelistsLogTarget,
              "get_changelists: cannot read " + path.string() + "; changelists kept as they are");
    return std::nullopt;
  }
  std::optional<workspace::CheckedOutSet> set = workspace::decode_checkouts(*text);
  if (!set)
    log::warn(kChangelistsLogTarget,
              "get_changelists: cannot decode " + path.string() + "; changelists kept as they are");
  return set;
}

}  // namespace

std::mutex& workspace_records_lock() {
  static std::mutex lock;
  return lock;
}

asio::awaitable<CommandResult<std::vector<records::Changelist>>> get_changelists(
    CommandContext ctx) {
  co_return co_await with_store<std::vector<records::Changelist>>(
      ctx, [](const fs::path& root, std::string_view workspace_id, ChangelistStore& store) {
        if (std::optional<workspace::CheckedOutSet> checked_out =
                readable_checkouts(root, workspace_id)) {
          // A new file is pending without being checked out: the user may
          // have put it into a changelist, and dropping it here would send it
          // back to the default one behind the user's back. It stays while
          // it is a file this workspace never had from or sent to the server.
          const workspace::FileSnapshots known = workspace::load_snapshots(root);
          const auto new_file = [&](const std::string& path) {
            if (known.files.contains(path))
              return false;
            workspace::WorkspaceResult<fs::path> at = workspace::safe_join(root, path);
            std::error_code ec;
            return at && fs::symlink_status(*at, ec).type() == fs::file_type::regular;
          };
          for (records::Changelist& list : store.changelists)
            std::erase_if(list.files, [&](const std::string& path) {
              return !checked_out->contains(path) && !new_file(path);
            });
        }
        return store.changelists;
      });
}

asio::awaitable<CommandResult<std::uint32_t>> create_changelist(CommandContext ctx,
                                                                std::string name,
                                                                std::string description) {
  co_return co_await with_store<std::uint32_t>(ctx, [&](const fs::path&, std::string_view,
                                                        ChangelistStore& store) {
    records::Changelist list;
    list.id = store.next_id++;
    list.name = name;
    list.description = description;
    list.created_at = common::format_rfc3339(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
        common::Rfc3339Offset::kNumericZero);
    store.changelists.push_back(std::move(list));
    return store.changelists.back().id;
  });
}

asio::awaitable<CommandResult<void>> delete_changelist(CommandContext ctx,
                                                       std::uint32_t changelist_id) {
  if (changelist_id == 0)
    co_return std::unexpected(CommandError::server_error("Cannot delete Default changelist"));
  CommandResult<bool> done = co_await with_store<bool>(
      ctx, [&](const fs::path&, std::string_view, ChangelistStore& store) {
        const records::Changelist* doomed = find_changelist(store, changelist_id);
        records::Changelist* fallback = find_changelist(store, 0);
        if (doomed != nullptr && fallback != nullptr) {
          const std::vector<std::string> files = doomed->files;
          for (const std::string& path : files) {
            if (!holds(*fallback, path))
              fallback->files.push_back(path);
          }
        }
        std::erase_if(store.changelists,
                      [&](const records::Changelist& list) { return list.id == changelist_id; });
        return true;
      });
  if (!done)
    co_return std::unexpected(std::move(done.error()));
  co_return CommandResult<void>{};
}

asio::awaitable<CommandResult<void>> rename_changelist(CommandContext ctx,
                                                       std::uint32_t changelist_id,
                                                       std::string name, std::string description) {
  CommandResult<bool> done = co_await with_store<bool>(
      ctx, [&](const fs::path&, std::string_view, ChangelistStore& store) {
        if (records::Changelist* list = find_changelist(store, changelist_id)) {
          if (list->id != 0)
            list->name = name;
          list->description = description;
        }
        return true;
      });
  if (!done)
    co_return std::unexpected(std::move(done.error()));
  co_return CommandResult<void>{};
}

asio::awaitable<CommandResult<void>> move_files_to_changelist(CommandContext ctx,
                                                              std::vector<std::string> paths,
                                                              std::uint32_t changelist_id) {
  CommandResult<bool> done = co_await with_store<bool>(
      ctx, [&](const fs::path&, std::string_view, ChangelistStore& store) {
        prune_changelists(store.changelists, paths);
        if (records::Changelist* target = find_changelist(store, changelist_id)) {
          for (const std::string& path : paths) {
            if (!holds(*target, path))
              target->files.push_back(path);
          }
        }
        return true;
      });
  if (!done)
    co_return std::unexpected(std::move(done.error()));
  co_return CommandResult<void>{};
}

}  // namespace quarvane::desktop
