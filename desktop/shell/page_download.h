// Files the page hands the user: a report it builds itself and offers
// through an address of its own ("blob:quarvane://localhost/…"). That is the
// one download the window accepts; every other address stays refused by the
// navigation lock. The pieces here need no display, so they are tested alone.
#ifndef QUARVANE_DESKTOP_SHELL_PAGE_DOWNLOAD_H_
#define QUARVANE_DESKTOP_SHELL_PAGE_DOWNLOAD_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"

namespace quarvane::desktop {

enum class NavigationVerdict {
  kStay,      // the application's own document
  kDownload,  // saved to the download folder, never shown
  kRefuse,
};

// What the window does with a navigation to `uri`.
NavigationVerdict navigation_verdict(std::string_view uri);

// The page's suggested name as one plain file name: only its last path
// component, without control characters or characters other systems refuse,
// never hidden, "." or "..", at most 255 bytes; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The user's download folder: the XDG one when the desktop names it, else
// "Downloads" in the home folder; nothing without either.
std::optional<std::filesystem::path> download_folder(const char* xdg_download_dir,
                                                     const char* home);

// "name.ext", then "name (1).ext", "name (2).ext", … : the `n`th candidate.
std::string numbered_name(std::string_view name, int n);

// Where the window writes a download while it arrives: a hidden file beside
// its final place, so a half-written report never carries the final name.
std::filesystem::path partial_path(const std::filesystem::path& folder, std::string_view name);

// Puts the complete file `partial` into `folder` under `name`, or the first
// free numbered name: forced to stable storage, then linked in one step
// without ever replacing a file already there. Answers the path it took;
// `partial` is gone either way.
common::IoResult<std::filesystem::path> publish_download(const std::filesystem::path& partial,
                                                         const std::filesystem::path& folder,
                                                         std::string_view name);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_PAGE_DOWNLOAD_H_
