// BoardStore: the task boards of the repositories, in memory: columns (four
// by default), cards with their positions, assignees, labels, file links,
// comments and attachments (bytes, name and type), and each card's cover.
// Replies are the JSON the clients decode (`TaskCardInfo`, `TaskColumnInfo`,
// `TaskCommentInfo`, `AttachmentInfo`, `BoardInfo`). One mutex guards
// everything. Repositories are named by the id text of the URL; the routes
// check that the repository exists.
#ifndef QUARVANE_TESTS_SERVER_PRODUCTION_BOARD_STORE_H_
#define QUARVANE_TESTS_SERVER_PRODUCTION_BOARD_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"
#include "repositories/repository_store.h"

namespace quarvane::test_server {

class BoardStore {
 public:
  // The user name of an account id; nothing for an unknown one.
  using UserName = std::function<std::optional<std::string>(std::int64_t)>;
  explicit BoardStore(UserName user_name) : user_name_(std::move(user_name)) {}

  nlohmann::json board(const std::string& repo);
  // Bodies as the clients send them; 400 on a wrong shape, 404 on an
  // unknown card or column. `now` is the server clock's.
  ApiResult<nlohmann::json> create_task(const std::string& repo, const Actor& actor,
                                        const nlohmann::json& body, std::int64_t now);
  ApiResult<nlohmann::json> update_task(const std::string& repo, std::int64_t task,
                                        const nlohmann::json& body, std::int64_t now);
  // 403 unless `actor` created the card or manages boards (roles.h).
  ApiResult<nlohmann::json> delete_task(const std::string& repo, std::int64_t task,
                                        const Actor& actor);
  // 403 when `actor`, not a board manager, would assign or unassign anyone
  // but themselves.
  ApiResult<nlohmann::json> set_assignees(const std::string& repo, std::int64_t task,
                                          const Actor& actor, const nlohmann::json& body,
                                          std::int64_t now);
  ApiResult<nlohmann::json> create_column(const std::string& repo, const nlohmann::json& body);
  ApiResult<nlohmann::json> update_column(const std::string& repo, std::int64_t column,
                                          const nlohmann::json& body);
  // 409 while the column holds cards.
  ApiResult<nlohmann::json> delete_column(const std::string& repo, std::int64_t column);

  ApiResult<nlohmann::json> comments(const std::string& repo, std::int64_t task);
  ApiResult<nlohmann::json> add_comment(const std::string& repo, std::int64_t task,
                                        const Actor& actor, const nlohmann::json& body,
                                        std::int64_t now);
  ApiResult<nlohmann::json> add_link(const std::string& repo, std::int64_t task,
                                     const nlohmann::json& body, std::int64_t now);
  // 404 when the card has no such link.
  ApiResult<nlohmann::json> remove_link(const std::string& repo, std::int64_t task,
                                        const nlohmann::json& body, std::int64_t now);

  ApiResult<nlohmann::json> attachments(const std::string& repo, std::int64_t task);
  // The first image of a card without a cover becomes its cover.
  ApiResult<nlohmann::json> add_attachment(const std::string& repo, std::int64_t task,
                                           std::string filename, std::string mime,
                                           std::string bytes);
  // The stored bytes and type.
  ApiResult<std::pair<std::string, std::string>> attachment_content(const std::string& repo,
                                                                    std::int64_t attachment);
  ApiResult<nlohmann::json> set_cover(const std::string& repo, std::int64_t attachment);
  // Deleting the cover leaves the card without one.
  ApiResult<nlohmann::json> delete_attachment(const std::string& repo, std::int64_t attachment);

 private:
  struct Column {
    std::int64_t id = 0;
    std::string name;
    std::int32_t position = 0;
    bool is_review_target = false;
    bool is_done = false;
  };
  struct Comment {
    std::int64_t id = 0;
    std::int64_t author_id = 0;
    std::string author_name;
    std::string body;
    std::int64_t created_at = 0;
  };
  struct Attachment {
    std::int64_t id = 0;
    std::int64_t task_id = 0;
    std::string filename;
    std::string mime;
    std::string bytes;
  };
  struct Task {
    std::int64_t id = 0;
    std::int64_t column_id = 0;
    std::string title;
    std::string description;
    std::string priority = "normal";
    std::vector<std::string> labels;
    std::int64_t creator_id = 0;
    std::string creator_name;
    std::int32_t position = 0;
    std::optional<std::string> due_date;
    std::string origin;
    std::vector<std::int64_t> assignees;
    std::vector<std::string> asset_links;
    std::vector<std::string> commit_links;
    std::vector<Comment> comments;
    std::optional<std::int64_t> cover;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
  };
  struct Board {
    std::vector<Column> columns;
    std::map<std::int64_t, Task> tasks;
    std::map<std::int64_t, Attachment> attachments;
  };

  Board& board_locked(const std::string& repo);
  nlohmann::json task_json(const Task& task) const;
  nlohmann::json attachment_json(const Task& task, const Attachment& attachment) const;
  // Places `task` at `position` (clamped; the end when none) of its column
  // and numbers that column's cards 0, 1, ... again.
  void place(Board& board, Task& task, std::optional<std::int32_t> position);
  void renumber(Board& board, std::int64_t column);

  UserName user_name_;
  std::mutex mu_;
  std::map<std::string, Board> boards_;
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_PRODUCTION_BOARD_STORE_H_
