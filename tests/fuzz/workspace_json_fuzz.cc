// A workspace's JSON files: snapshots and checkout records, and the desktop's
// upload session and changelists.
#include "desktop/transfer/changelist_store.h"
#include "desktop/transfer/upload_session.h"
#include "fuzz_input.h"
#include "json/json.h"
#include "workspace/checkouts.h"
#include "workspace/snapshots.h"

using namespace quarvane;

// One input goes to four decoders in turn, and a decoder that refuses it just skips its block. The
// comparison is between decoded values, not texts, so an encoder may change spacing or key order
// but must lose no data that equality sees.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto snapshots = workspace::decode_snapshots(text)) {
    auto again = workspace::decode_snapshots(workspace::encode_snapshots(*snapshots));
    // The has_value test comes first because an empty result can't be dereferenced. It also makes
    // an encoder fail when its own decoder refuses what it wrote.
    fuzz::require(again.has_value() && *again == *snapshots, "snapshots read back the same");
  }
  if (auto checkouts = workspace::decode_checkouts(text)) {
    auto again = workspace::decode_checkouts(workspace::encode_checkouts(*checkouts));
    fuzz::require(again.has_value() && *again == *checkouts, "checkouts read back the same");
  }
  if (auto session = json::decode_json<desktop::UploadSession>(text)) {
    auto again = json::decode_json<desktop::UploadSession>(json::encode_json(*session));
    fuzz::require(again.has_value() && *again == *session, "upload session reads back the same");
  }
  if (auto store = json::decode_json<desktop::ChangelistStore>(text)) {
    auto again = json::decode_json<desktop::ChangelistStore>(json::encode_json(*store));
    fuzz::require(again.has_value() && *again == *store, "changelists read back the same");
  }
  return 0;
}
