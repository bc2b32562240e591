// ListedServerFile: ServerFileInfo (records/file_records.h) as a listing of
// many files reads it: the same keys, kinds, required fields and name in
// errors, and only what a listing uses kept; the hash and the two times are
// read as texts and dropped. A listing of a million files holds a third of
// the memory it would as ServerFileInfo.
#ifndef QUARVANE_RECORDS_LISTED_FILE_H_
#define QUARVANE_RECORDS_LISTED_FILE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"
#include "json/unkept_text.h"

namespace quarvane::records {

struct ListedServerFile {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::string path;
  std::optional<std::int32_t> current_revision;
  std::int64_t file_size = 0;
  std::optional<json::UnkeptText> content_hash;
  bool is_deleted = false;
  json::UnkeptText created_at;
  json::UnkeptText updated_at;

  bool operator==(const ListedServerFile&) const = default;
};
QUARVANE_JSON_RECORD_NAMED(ListedServerFile, "ServerFileInfo", QUARVANE_JSON_FIELD(id),
                           QUARVANE_JSON_FIELD(repository_id), QUARVANE_JSON_FIELD(path),
                           QUARVANE_JSON_FIELD(current_revision), QUARVANE_JSON_FIELD(file_size),
                           QUARVANE_JSON_FIELD(content_hash), QUARVANE_JSON_FIELD(is_deleted),
                           QUARVANE_JSON_FIELD(created_at), QUARVANE_JSON_FIELD(updated_at));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_LISTED_FILE_H_
