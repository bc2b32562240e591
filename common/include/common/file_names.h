// File names both programs build, and recognise, in the user's folders and
// workspaces.
#ifndef QUARVANE_COMMON_FILE_NAMES_H_
#define QUARVANE_COMMON_FILE_NAMES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvane::common {

// Outside text (a user name, a workspace id) made fit to be part of one file
// name: "%" and every byte that separates folders or that Windows refuses in
// a name ("/", "\", ":", "*", "?", "\"", "<", ">", "|", control characters)
// become "%XX" (upper-case hex), so no text reaches outside the folder, two
// texts never share a name, and ordinary names stay as they are.
std::string file_name_part(std::string_view text);

// The temporary file a download streams into beside its target,
// "{target name}.{pid}.{n}.qvdl"; it becomes the target by a rename once
// complete. One left behind by a crash is no file of the user's: scans of a
// workspace pass it over.
std::string download_temp_name(std::string_view target_name, std::int64_t pid, std::uint64_t n);
// The process id in a file name of that form; nothing for any other name.
std::optional<std::int64_t> download_temp_pid(std::string_view file_name);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_FILE_NAMES_H_
