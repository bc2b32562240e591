// The local changelists of a workspace: named groups of repository-relative
// paths kept only on this machine, in .quarvane/changelists_{workspace id}.json.
// Every user loads the whole store, changes it in memory and saves it.
//
// A store file that exists but cannot be read or decoded is never replaced
// unread: loading sets it aside beside itself (".broken-{time}") and says so
// in the log; if even that fails, the store loaded in its place refuses to be
// saved, so the user's changelists are not lost to an empty default.
#ifndef QUARVANE_DESKTOP_TRANSFER_CHANGELIST_STORE_H_
#define QUARVANE_DESKTOP_TRANSFER_CHANGELIST_STORE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/rfc3339.h"
#include "json/record.h"
#include "records/upload_records.h"

namespace quarvane::desktop {

struct ChangelistStore {
  std::uint32_t version = 1;
  std::uint32_t next_id = 1;
  std::vector<records::Changelist> changelists;  // display order; Default first when new
  // Not part of the file: set when the file on disk could not be read nor set
  // aside, so that saving this stand-in would overwrite it.
  bool must_not_save = false;

  bool operator==(const ChangelistStore&) const = default;
};
QUARVANE_JSON_RECORD(ChangelistStore, QUARVANE_JSON_FIELD(version), QUARVANE_JSON_FIELD(next_id),
                     QUARVANE_JSON_FIELD(changelists));

// id 0, "Default", empty description, no files, created now (+00:00 form).
records::Changelist default_changelist(common::UtcTime now);
// version 1, next_id 1, only the Default changelist.
ChangelistStore new_changelist_store(common::UtcTime now);

// {root}/.quarvane/changelists_{workspace_id}.json, the id written as
// common::file_name_part gives it (a UUID stays as it is).
std::filesystem::path changelists_path(const std::filesystem::path& workspace_root,
                                       std::string_view workspace_id);

// Never fails: no file gives the new store; a broken file is set aside (see
// the file comment). A store without changelist 0 gets the Default one
// inserted in front.
ChangelistStore load_changelist_store(const std::filesystem::path& workspace_root,
                                      std::string_view workspace_id);

// Replaces the file atomically; does not create .quarvane. Failures are
// logged as warnings and otherwise dropped.
void save_changelist_store(const std::filesystem::path& workspace_root,
                           std::string_view workspace_id, const ChangelistStore& store);

// Removes every given path from every changelist, keeping the order of the
// rest; empty changelists and ids stay.
void prune_changelists(std::vector<records::Changelist>& changelists,
                       const std::vector<std::string>& paths);

// Appends to the first changelist with id 0 the given paths that no
// changelist holds, in the given order; nothing when there is no id 0.
void changelist_paths_filter(std::vector<records::Changelist>& changelists,
                             const std::vector<std::string>& paths);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_CHANGELIST_STORE_H_
