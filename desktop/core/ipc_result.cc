/*
 * Makes reply text valid UTF-8, converting it only when the check on it fails.
 */
#include "desktop/core/ipc_result.h"

#include "desktop/api/api_error_map.h"
#include "desktop/core/command_helpers.h"

namespace quarvane::desktop {

std::string valid_utf8_text(std::string text) {
  if (is_valid_utf8(text))
    return text;
  return utf8_lossy(text);
}

}  // namespace quarvane::desktop
