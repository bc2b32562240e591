/*
 * Reads and writes a FileUploadStatus as a tagged JSON variant. Both directions go through
 * kStages: decode turns the index of the matched name into a Stage, and encode uses the Stage as
 * an index to find the name and whether a message goes with it.
 */
#include "records/upload_records.h"

#include <array>
#include <cstddef>
#include <string>

#include "json/tagged.h"

namespace quarvane::records {
namespace {

using Stage = FileUploadStatus::Stage;

// In declaration order, the order the unknown-variant error lists them in;
// the index of each is its Stage.
constexpr std::array<json::VariantName, 6> kStages = {{{"Pending", false},
                                                       {"Chunking", false},
                                                       {"Uploading", false},
                                                       {"Ready", false},
                                                       {"Completed", false},
                                                       {"Failed", true}}};

}  // namespace

bool FileUploadStatusCodec::decode(json::JsonReader& reader, FileUploadStatus& out) {
  std::size_t index = 0;
  std::string message;
  const bool ok = json::decode_tagged(reader, kStages, index, [&message](json::JsonReader& r) {
    return json::JsonCodec<std::string>::decode(r, message);
  });
  // The index and message are collected in locals, so a failed decode leaves out as it was.
  if (!ok)
    return false;
  out = FileUploadStatus{static_cast<Stage>(index), std::move(message)};
  return true;
}

void FileUploadStatusCodec::encode(json::JsonWriter& writer, const FileUploadStatus& value) {
  // The stage must have a row in kStages, since this lookup has no range check.
  const auto& variant = kStages[static_cast<std::size_t>(value.stage)];
  // A plain stage is written by name alone; a message set on it is dropped.
  if (!variant.has_payload) {
    json::encode_unit_variant(writer, variant.name);
    return;
  }
  json::encode_payload_variant(writer, variant.name,
                               [&value](json::JsonWriter& w) { w.string(value.message); });
}

}  // namespace quarvane::records
