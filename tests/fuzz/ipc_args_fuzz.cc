// The desktop's IPC calls: the repeated-key check a host runs on the whole
// call, the argument index, and decoding arguments of the common types.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/ipc_args.h"
#include "fuzz_input.h"
#include "json/value.h"

using namespace quarvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto repeated = desktop::first_repeated_key(text))
    (void)desktop::repeated_arg_text(*repeated, "fuzz");

  desktop::IpcArgs args{std::string(text)};
  for (std::string_view key : {"path", "paths", "count", "force", "value", "id"}) {
    if (auto member = args.find(key))
      fuzz::require(member->data() >= args.json().data() &&
                        member->data() + member->size() <= args.json().data() + args.json().size(),
                    "a member lies inside the call");
  }
  (void)desktop::decode_arg<std::string>(args, "path", "fuzz");
  (void)desktop::decode_arg<std::vector<std::string>>(args, "paths", "fuzz");
  (void)desktop::decode_arg<std::optional<std::uint32_t>>(args, "count", "fuzz");
  (void)desktop::decode_arg<bool>(args, "force", "fuzz");
  (void)desktop::decode_arg<std::vector<std::uint8_t>>(args, "value", "fuzz");
  (void)desktop::decode_arg<json::JsonValue>(args, "id", "fuzz");
  return 0;
}
