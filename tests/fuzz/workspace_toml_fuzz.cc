// A workspace's config.toml: the record decoder (both readings) and the
// revision line edit.
#include <string>

#include "fuzz_input.h"
#include "workspace/config_records.h"
#include "workspace/workspace_config.h"

using namespace quarvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto config = workspace::decode_toml_config(text);
  if (config)
    (void)workspace::flatten_workspace_config("/w", *config);
  (void)workspace::decode_toml_config(text, workspace::ConfigReading::kForgiving);
  std::string edited = workspace::with_last_synced_revision(text, 42);
  (void)workspace::decode_toml_config(edited);
  return 0;
}
