/*
 * Finds a project file by a recursive walk and reads it as JSON. The two searches share one walk
 * and differ in whether a folder's entries are sorted first. Reading comes in two kinds: one turns
 * a failure into an empty result, the other reports which step failed. Both check the bytes for
 * UTF-8 before a byte-order mark is dropped and the text is parsed. Nothing is kept between calls.
 */
#include "desktop/unreal/unreal_project.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/atomic_file.h"
#include "desktop/core/command_helpers.h"

namespace quarvane::desktop {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Closes the folder on whichever return list_folder takes; unique_ptr does not call it for a null
// stream.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Entry {
  std::string name;
  bool is_dir = false;
};

// A name whose extension is exactly "uproject"; a name that is only the
// extension (".uproject") has none.
bool has_uproject_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // The last dot decides: "Game.uproject.bak" yields "bak" and is refused.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "uproject";
}

// The entries of one folder as the file system lists them; an entry whose
// kind cannot be told is left out. Empty when the folder cannot be read.
std::vector<Entry> list_folder(const std::filesystem::path& folder) {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir)
    return entries;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..")
      continue;
    // A link has a type of its own, so it counts as no folder and the walk does not descend
    // through it.
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems leave the type unknown. lstat looks at a link itself, where stat would
    // follow it, so links are treated alike on both routes.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat((folder / e->d_name).c_str(), &st) != 0)
        continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  return entries;
}

// Stops at the first match, so a project in a subfolder wins over a file listed after that
// subfolder.
std::optional<std::filesystem::path> walk(const std::filesystem::path& folder, int depth,
                                          bool sorted) {
  std::vector<Entry> entries = list_folder(folder);
  if (sorted)
    std::ranges::sort(entries, {}, &Entry::name);
  for (const Entry& entry : entries) {
    std::filesystem::path path = folder / entry.name;
    if (!entry.is_dir) {
      if (has_uproject_extension(entry.name))
        return path;
      continue;
    }
    // The workspace is depth 0. Folder a/b is walked at depth 2, where 2 + 1 < 3 fails, so a/b/c
    // is not opened. This also bounds the recursion.
    if (depth + 1 < kUprojectSearchDepth) {
      if (auto found = walk(path, depth + 1, sorted))
        return found;
    }
  }
  return std::nullopt;
}

std::string_view without_bom(std::string_view text) {
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  return text;
}

}  // namespace

std::optional<std::filesystem::path> find_uproject(const std::filesystem::path& workspace) {
  return walk(workspace, 0, false);
}

std::optional<std::filesystem::path> find_uproject_sorted(const std::filesystem::path& workspace) {
  return walk(workspace, 0, true);
}

std::optional<json::JsonValue> read_uproject_json(const std::filesystem::path& path) {
  common::IoResult<std::string> text = common::read_file(path);
  if (!text || !is_valid_utf8(*text))
    return std::nullopt;
  json::JsonResult<json::JsonValue> value = json::parse_json(without_bom(*text));
  if (!value)
    return std::nullopt;
  return std::move(*value);
}

std::string read_engine_association(const std::filesystem::path& uproject) {
  std::optional<json::JsonValue> document = read_uproject_json(uproject);
  if (!document)
    return {};
  const json::JsonValue* association = document->find("EngineAssociation");
  // A missing key and a value of another type, such as the number 5.3, both end as the empty text.
  return association != nullptr && association->as_string() ? *association->as_string()
                                                            : std::string();
}

CommandResult<UnrealProjectInfo> read_uproject_info(const std::filesystem::path& uproject,
                                                    std::string_view engine_root) {
  common::IoResult<std::string> text = common::read_file(uproject);
  if (!text)
    return std::unexpected(CommandError::from_io(text.error()));
  if (!is_valid_utf8(*text))
    return std::unexpected(CommandError::file_error("stream did not contain valid UTF-8"));
  json::JsonResult<json::JsonValue> document = json::parse_json(without_bom(*text));
  if (!document)
    return std::unexpected(CommandError::invalid_response(document.error().text()));
  const json::JsonValue* association = document->find("EngineAssociation");
  // A document for which uproject_has_modules gives no answer counts as not C++. The engine root
  // is copied in unchecked.
  return UnrealProjectInfo{
      .project_name = uproject_stem(uproject),
      .uproject_path = path_text(uproject),
      .is_cpp = uproject_has_modules(*document).value_or(false),
      .engine_association = association != nullptr && association->as_string()
                                ? *association->as_string()
                                : std::string(),
      .engine_path = std::string(engine_root),
  };
}

std::string uproject_stem(const std::filesystem::path& uproject) {
  std::string stem = uproject.stem().native();
  // Just the last extension goes: "Game.v2.uproject" gives "Game.v2".
  return stem.empty() || !is_valid_utf8(stem) ? std::string("Unknown") : stem;
}

// Meant for showing or sending: once bytes have been replaced, the text no longer names the same
// file.
std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace quarvane::desktop
