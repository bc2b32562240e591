// Records of a repository's task board: the board, its columns and cards,
// card comments, attachments and assignable users. The core keeps none of
// them; it decodes a reply and hands the records to the web interface.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_TASK_RECORDS_H_
#define QUARVANE_RECORDS_TASK_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quarvane::records {

// A user a card is, or can be, assigned to.
struct TaskUser {
  std::int64_t id = 0;
  std::string username;

  bool operator==(const TaskUser&) const = default;
};

// One card on the board. Positions are 32-bit, ids 64-bit.
struct TaskCardInfo {
  std::int64_t id = 0;
  std::int64_t column_id = 0;
  std::string title;
  std::string description;
  std::string priority;
  std::vector<std::string> labels;
  std::int64_t creator_id = 0;
  std::string creator_name;
  std::int32_t position = 0;
  std::optional<std::string> due_date;
  std::string origin;
  std::vector<TaskUser> assignees;
  std::vector<std::string> asset_links;
  std::vector<std::string> commit_links;
  std::int64_t comment_count = 0;
  std::optional<std::int64_t> cover_attachment_id;
  std::string created_at;
  std::string updated_at;

  bool operator==(const TaskCardInfo&) const = default;
};

// One column of the board.
struct TaskColumnInfo {
  std::int64_t id = 0;
  std::string name;
  std::int32_t position = 0;
  bool is_review_target = false;
  bool is_done = false;

  bool operator==(const TaskColumnInfo&) const = default;
};

// One comment on a card.
struct TaskCommentInfo {
  std::int64_t id = 0;
  std::int64_t author_id = 0;
  std::string author_name;
  std::string body;
  std::string created_at;

  bool operator==(const TaskCommentInfo&) const = default;
};

// One file attached to a card.
struct AttachmentInfo {
  std::int64_t id = 0;
  std::string filename;
  std::string mime;
  std::int64_t size = 0;
  bool is_cover = false;

  bool operator==(const AttachmentInfo&) const = default;
};

// The whole board. One column or card that fails to decode fails the board.
struct BoardInfo {
  std::vector<TaskColumnInfo> columns;
  std::vector<TaskCardInfo> tasks;

  bool operator==(const BoardInfo&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(TaskUser, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(username));

QUARVANE_JSON_RECORD(TaskCardInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(column_id),
                     QUARVANE_JSON_FIELD(title), QUARVANE_JSON_FIELD(description),
                     QUARVANE_JSON_FIELD(priority), QUARVANE_JSON_FIELD(labels),
                     QUARVANE_JSON_FIELD(creator_id), QUARVANE_JSON_FIELD(creator_name),
                     QUARVANE_JSON_FIELD(position), QUARVANE_JSON_FIELD(due_date),
                     QUARVANE_JSON_FIELD(origin), QUARVANE_JSON_FIELD(assignees),
                     QUARVANE_JSON_FIELD(asset_links), QUARVANE_JSON_FIELD(commit_links),
                     QUARVANE_JSON_FIELD(comment_count), QUARVANE_JSON_FIELD(cover_attachment_id),
                     QUARVANE_JSON_FIELD(created_at), QUARVANE_JSON_FIELD(updated_at));

QUARVANE_JSON_RECORD(TaskColumnInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(position), QUARVANE_JSON_FIELD(is_review_target),
                     QUARVANE_JSON_FIELD(is_done));

QUARVANE_JSON_RECORD(TaskCommentInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(author_id),
                     QUARVANE_JSON_FIELD(author_name), QUARVANE_JSON_FIELD(body),
                     QUARVANE_JSON_FIELD(created_at));

QUARVANE_JSON_RECORD(AttachmentInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(filename),
                     QUARVANE_JSON_FIELD(mime), QUARVANE_JSON_FIELD(size),
                     QUARVANE_JSON_FIELD(is_cover));

QUARVANE_JSON_RECORD(BoardInfo, QUARVANE_JSON_FIELD(columns), QUARVANE_JSON_FIELD(tasks));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_TASK_RECORDS_H_
