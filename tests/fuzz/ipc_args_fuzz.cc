// The desktop's IPC calls: the repeated-key check a host runs on the whole
// call, the argument index, and decoding arguments of the common types.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/ipc_args.h"
#include "fuzz_input.h"
#include "json/value.h"

namespace quarvane::fuzz {
// A record the web interface passes, in the object or the exact array form.
struct FileArgument {
  std::string path;
  std::optional<std::int32_t> revision;
  bool force = false;
};
QUARVANE_JSON_RECORD(FileArgument, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(revision),
                     QUARVANE_JSON_DEFAULTED(force));
}  // namespace quarvane::fuzz

QUARVANE_IPC_RECORD_ARGUMENT(quarvane::fuzz::FileArgument);

using namespace quarvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto repeated = desktop::first_repeated_key(text))
    (void)desktop::repeated_arg_text(*repeated, "fuzz");

  desktop::IpcArgs args{std::string(text)};
  for (std::string_view key : {"path", "paths", "count", "force", "value", "id", "file", "files"}) {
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
  (void)desktop::decode_arg<fuzz::FileArgument>(args, "file", "fuzz");
  (void)desktop::decode_arg<std::vector<fuzz::FileArgument>>(args, "files", "fuzz");
  return 0;
}
