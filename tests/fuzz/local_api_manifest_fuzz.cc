// The loopback endpoint's manifest "local-api.toml": what reads as a
// manifest is written back to a text that reads as the same manifest, and a
// user id the manifest keeps reads back as the same number.
#include <string>

#include "desktop/local_api/manifest_text.h"
#include "fuzz_input.h"

using namespace quarvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto content = desktop::parse_local_api_manifest(text)) {
    auto again = desktop::parse_local_api_manifest(desktop::local_api_manifest_toml(*content));
    fuzz::require(again.has_value() && *again == *content,
                  "a written manifest reads back the same");
  }
  if (std::int64_t id = desktop::manifest_user_id(text); id != 0)
    fuzz::require(desktop::manifest_user_id(std::to_string(id)) == id, "a user id reads back");
  return 0;
}
