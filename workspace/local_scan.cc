#include "workspace/local_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kGeneratedFolders = {
    "Binaries", "Build", "Saved", "Intermediate", "DerivedDataCache", ".vs", ".vscode", ".idea"};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string_view last_component(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == relative.npos ? relative : relative.substr(slash + 1);
}

bool listed(const IgnoreRules& rules, std::string_view relative) {
  if (relative.starts_with(".quarvane") || relative.starts_with(".git"))
    return false;
  return !rules.is_ignored(relative);
}

// Walks the folder open as `fd` (taken over), whose repository-relative path
// is `relative` ("" at the root), calling found(folder_fd, name, relative)
// for every file listed. Descriptors relative to their parent keep the walk
// from re-resolving long paths for every entry.
template <class Found>
void walk(int fd, std::string& relative, const IgnoreRules& rules, Found& found) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return;
  }
  const int folder = ::dirfd(dir.get());
  const std::size_t base = relative.size();
  while (const struct dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (base > 0)
      relative += '/';
    relative += name;
    if (type == DT_DIR) {
      if (scan_enters_folder(rules, relative)) {
        const int child =
            ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
          walk(child, relative, rules, found);
      }
    } else {
      bool is_folder = false;
      if (type == DT_LNK) {
        // A link counts as what it leads to, but is never walked into.
        struct stat st {};
        is_folder = ::fstatat(folder, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      if (!is_folder && listed(rules, relative))
        found(folder, entry->d_name, relative);
    }
    relative.resize(base);
  }
}

template <class Found>
void walk_root(const fs::path& root, const IgnoreRules& rules, Found found) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  std::string relative;
  walk(fd, relative, rules, found);
}

}  // namespace

bool scan_enters_folder(const IgnoreRules& rules, std::string_view relative) {
  const std::string_view name = last_component(relative);
  if (name == ".git" || name == ".quarvane")
    return false;
  for (std::string_view generated : kGeneratedFolders) {
    if (name == generated)
      return !rules.is_ignored(std::string(relative) + "/dummy");
  }
  return true;
}

std::vector<std::string> scan_local_files(const fs::path& root, const IgnoreRules& rules) {
  std::vector<std::string> out;
  walk_root(root, rules,
            [&out](int, const char*, const std::string& relative) { out.push_back(relative); });
  return out;
}

std::vector<std::string> scan_local_files(const fs::path& root) {
  return scan_local_files(root, load_ignore_rules(root));
}

std::vector<ScannedFile> scan_local_files_with_attributes(const fs::path& root,
                                                          const IgnoreRules& rules) {
  std::vector<ScannedFile> out;
  walk_root(root, rules, [&out](int folder, const char* name, const std::string& relative) {
    ScannedFile& file = out.emplace_back(ScannedFile{relative, std::nullopt});
    struct stat st {};
    if (::fstatat(folder, name, &st, 0) == 0) {
      file.attributes = ScannedAttributes{static_cast<std::int64_t>(st.st_size),
                                          static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                          static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                                          static_cast<std::uint32_t>(st.st_mode)};
    }
  });
  return out;
}

}  // namespace quarvane::workspace
