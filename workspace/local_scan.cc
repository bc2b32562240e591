#include "workspace/local_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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
// for every file listed, and left(folder_fd) when a folder's entries are
// done, before its descriptor is closed (and its number free for another).
// Descriptors relative to their parent keep the walk from re-resolving long
// paths for every entry.
template <class Found, class Left>
void walk(int fd, std::string& relative, const IgnoreRules& rules, Found& found, Left& left) {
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
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_FIFO;  // some other kind: no file
    }
    if (type == DT_LNK) {
      // A link counts as what it leads to, but is never walked into; one
      // leading nowhere is still listed, as the file it was.
      struct stat st {};
      if (::fstatat(folder, entry->d_name, &st, 0) == 0 && !S_ISREG(st.st_mode))
        continue;
      type = DT_REG;
    }
    // Only folders and regular files: a pipe, socket or device is nothing
    // to put under version control, and reading a pipe waits for a writer.
    if (type != DT_DIR && type != DT_REG)
      continue;
    if (base > 0)
      relative += '/';
    relative += name;
    if (type == DT_DIR) {
      if (scan_enters_folder(rules, relative)) {
        const int child =
            ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
          walk(child, relative, rules, found, left);
      }
    } else if (listed(rules, relative)) {
      found(folder, entry->d_name, relative);
    }
    relative.resize(base);
  }
  left(folder);
}

template <class Found, class Left>
void walk_root(const fs::path& root, const IgnoreRules& rules, Found found, Left left) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  std::string relative;
  walk(fd, relative, rules, found, left);
}

template <class Found>
void walk_root(const fs::path& root, const IgnoreRules& rules, Found found) {
  walk_root(root, rules, std::move(found), [](int) {});
}

// The files of one folder (up to kBatchFiles of them) whose attributes are
// still to be read, through a descriptor of the folder's own.
struct FolderBatch {
  int fd = -1;
  std::vector<std::string> names;
  std::vector<ScannedFile> files;  // one for each name, the same order
};

constexpr std::size_t kBatchFiles = 256;
// Batches handed on and not yet read: each holds a descriptor open, so the
// walk waits rather than open more.
constexpr std::size_t kOpenBatches = 64;

std::optional<ScannedAttributes> attributes_of(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, 0) != 0)
    return std::nullopt;
  return ScannedAttributes{
      static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
      static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::uint32_t>(st.st_mode)};
}

// A batch without a descriptor of its own was read as it was made.
void read_attributes(FolderBatch& batch) {
  if (batch.fd < 0)
    return;
  for (std::size_t i = 0; i < batch.names.size(); ++i)
    batch.files[i].attributes = attributes_of(batch.fd, batch.names[i].c_str());
  ::close(batch.fd);
  batch.fd = -1;
}

// Reads the attributes of the batches the walk hands on, on threads of its
// own, while the walk goes on: a stat per file is most of a scan's time.
// With no thread (one asked for, or none could start), each batch is read
// as it is handed on. Batches come out in the order they went in.
class AttributeReaders {
 public:
  explicit AttributeReaders(unsigned threads) {
    try {
      for (unsigned i = 0; threads > 1 && i < threads; ++i)
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for (or none): those that started suffice.
    }
  }
  ~AttributeReaders() { stop(); }
  AttributeReaders(const AttributeReaders&) = delete;
  AttributeReaders& operator=(const AttributeReaders&) = delete;

  void add(std::unique_ptr<FolderBatch> batch) {
    if (threads_.empty()) {
      read_attributes(*batch);
      batches_.push_back(std::move(batch));
      return;
    }
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return batches_.size() - read_ < kOpenBatches; });
    batches_.push_back(std::move(batch));
    work_.notify_one();
  }

  std::vector<ScannedFile> finish() {
    stop();
    std::size_t total = 0;
    for (const auto& batch : batches_)
      total += batch->files.size();
    std::vector<ScannedFile> out;
    out.reserve(total);
    for (const auto& batch : batches_)
      std::move(batch->files.begin(), batch->files.end(), std::back_inserter(out));
    batches_.clear();
    return out;
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return taken_ < batches_.size() || stopping_; });
      if (taken_ == batches_.size())
        return;  // stopping, and nothing left
      FolderBatch* batch = batches_[taken_++].get();
      lock.unlock();
      read_attributes(*batch);
      lock.lock();
      ++read_;
      room_.notify_one();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    threads_.clear();  // joins, once every batch is read
  }

  std::mutex mu_;
  std::condition_variable work_;                       // a batch was added, or the walk ended
  std::condition_variable room_;                       // a batch was read
  std::vector<std::unique_ptr<FolderBatch>> batches_;  // guarded by mu_ while threads run
  std::size_t taken_ = 0;                              // guarded by mu_
  std::size_t read_ = 0;                               // guarded by mu_
  bool stopping_ = false;                              // guarded by mu_
  std::vector<std::jthread> threads_;
};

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
                                                          const IgnoreRules& rules,
                                                          unsigned threads) {
  if (threads == 0)
    threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  AttributeReaders readers(threads);
  std::unique_ptr<FolderBatch> batch;
  int batch_folder = -1;  // the walk's descriptor the batch was opened from
  auto hand_on = [&] {
    if (batch)
      readers.add(std::move(batch));
    batch_folder = -1;
  };
  auto found = [&](int folder, const char* name, const std::string& relative) {
    if (batch && (folder != batch_folder || batch->files.size() == kBatchFiles))
      hand_on();
    if (!batch) {
      batch = std::make_unique<FolderBatch>();
      batch->fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
      batch_folder = folder;
    }
    if (batch->fd < 0) {
      // Out of descriptors: read here, from the walk's own.
      batch->files.push_back(ScannedFile{relative, attributes_of(folder, name)});
      return;
    }
    batch->names.emplace_back(name);
    batch->files.push_back(ScannedFile{relative, std::nullopt});
  };
  // A folder's descriptor number may come back for the next folder opened,
  // so its batch goes when the folder is done.
  auto left = [&](int folder) {
    if (folder == batch_folder)
      hand_on();
  };
  walk_root(root, rules, found, left);
  hand_on();
  return readers.finish();
}

}  // namespace quarvane::workspace
