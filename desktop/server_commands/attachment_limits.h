// How large a task attachment may be, in either direction. As JSON numbers
// a file costs up to four bytes per byte in the call or the answer, and more
// while it is decoded, so the cap keeps a large file from exhausting the
// program's memory; the desktop refuses it before anything is sent.
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_ATTACHMENT_LIMITS_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_ATTACHMENT_LIMITS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvane::desktop {

inline constexpr std::uint64_t kMaxAttachmentBytes = 25ull * 1024 * 1024;  // 25 MiB
// The FILE_ERROR message of a file over the cap.
inline constexpr std::string_view kAttachmentTooLargeText =
    "Attachments are limited to 25 MiB (26214400 bytes)";

// Bytes as the JSON array of their values, "[137,80,78]", "[]" for none.
std::string byte_array_json(std::string_view bytes);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_ATTACHMENT_LIMITS_H_
