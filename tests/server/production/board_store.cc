/*
 * Carries out requests on in-memory task boards and answers each with JSON or an ApiFailure. A
 * request that has a body is decoded first, and the first bad field ends it before the board is
 * looked up. After that the mutex is taken, board_locked finds or creates the board, ids are
 * looked up, and only then is state changed. One counter, next_id_, numbers columns, cards,
 * comments and attachments of all boards alike. Cards are numbered 0, 1, 2 and so on within their
 * column by place and renumber, while columns keep the positions they are given and are only
 * sorted by them.
 */
#include "production/board_store.h"

#include <algorithm>

#include "core/body_fields.h"
#include "core/roles.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

// Binds `name` to the value of an ApiResult, or returns its failure.
#define BOARD_TAKE(name, expr)                     \
  auto name##_result = (expr);                     \
  if (!name##_result)                              \
    return std::unexpected(name##_result.error()); \
  auto name = std::move(*name##_result)

namespace {

ApiFailure task_not_found() {
  return ApiFailure::not_found("Task not found");
}

// Limits before narrowing, so the cast never loses bits: -5 becomes 0 and 3000000000 becomes
// 2147483647. place relies on the lower bound, because it turns the position into an unsigned
// index.
std::int32_t clamp_position(std::int64_t position) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, INT32_MAX));
}

}  // namespace

// The caller must hold mu_, since this may insert into boards_ and advance next_id_. Any request
// that gets this far creates the board, even a read or one that then fails with 404. The returned
// reference stays valid after the lock's other inserts, because map nodes don't move and no board
// is ever erased.
BoardStore::Board& BoardStore::board_locked(const std::string& repo) {
  auto [it, fresh] = boards_.try_emplace(repo);
  // Only a new board gets the default columns. One whose columns were all deleted later stays
  // without any, which create_task has to handle.
  if (fresh) {
    const char* names[] = {"To Do", "In Progress", "Review", "Done"};
    // The index serves as the position and also picks the flags: 2 ("Review") is the review target
    // and 3 ("Done") is the done column. In a fresh store these four take ids 1 to 4, so the first
    // card gets id 5.
    for (std::int32_t i = 0; i < 4; ++i)
      it->second.columns.push_back({next_id_++, names[i], i, i == 2, i == 3});
  }
  return it->second;
}

// Runs while the caller holds mu_, and calls user_name_ for each assignee. That callback must
// therefore not call back into this store, as std::mutex can't be locked twice by one thread.
json BoardStore::task_json(const Task& task) const {
  json assignees = json::array();
  // Assignee names are looked up for each reply, so a changed name shows at once and an id that no
  // longer resolves gets an empty name. The creator's name is instead the copy stored when the
  // card was made.
  for (std::int64_t id : task.assignees)
    assignees.push_back({{"id", id}, {"username", user_name_(id).value_or("")}});
  return {{"id", task.id},
          {"column_id", task.column_id},
          {"title", task.title},
          {"description", task.description},
          {"priority", task.priority},
          {"labels", task.labels},
          {"creator_id", task.creator_id},
          {"creator_name", task.creator_name},
          {"position", task.position},
          {"due_date", task.due_date ? json(*task.due_date) : json(nullptr)},
          {"origin", task.origin},
          {"assignees", std::move(assignees)},
          {"asset_links", task.asset_links},
          {"commit_links", task.commit_links},
          {"comment_count", task.comments.size()},
          {"cover_attachment_id", task.cover ? json(*task.cover) : json(nullptr)},
          {"created_at", format_rfc3339(task.created_at)},
          {"updated_at", format_rfc3339(task.updated_at)}};
}

// Needs the owning card because the cover is recorded there, not on the attachment. A card without
// a cover compares unequal to every id, so is_cover is then false.
json BoardStore::attachment_json(const Task& task, const Attachment& attachment) const {
  return {{"id", attachment.id},
          {"filename", attachment.filename},
          {"mime", attachment.mime},
          {"size", attachment.bytes.size()},
          {"is_cover", task.cover == attachment.id}};
}

// Closes gaps after a card has left the column: positions 0, 2, 3 become 0, 1, 2. Order is kept,
// and an unknown or empty column changes nothing.
void BoardStore::renumber(Board& board, std::int64_t column) {
  std::vector<Task*> cards;
  for (auto& [id, task] : board.tasks) {
    if (task.column_id == column)
      cards.push_back(&task);
  }
  std::ranges::stable_sort(cards, {}, &Task::position);
  for (std::size_t i = 0; i < cards.size(); ++i)
    cards[i]->position = static_cast<std::int32_t>(i);
}

// The caller sets task.column_id first, as that selects the column. The card may already be among
// the column's cards or be new to it.
void BoardStore::place(Board& board, Task& task, std::optional<std::int32_t> position) {
  std::vector<Task*> cards;
  for (auto& [id, other] : board.tasks) {
    // The card itself is left out, so the index counts only the others. With A, B, C at 0, 1, 2,
    // placing C at 0 inserts it before A and B, giving C 0, A 1, B 2.
    if (other.column_id == task.column_id && other.id != task.id)
      cards.push_back(&other);
  }
  std::ranges::stable_sort(cards, {}, &Task::position);
  // An index past the end is cut to the number of other cards: 9 among two others gives 2, the
  // last place. A negative value would convert to a huge unsigned number and land at the end
  // instead of the start, so callers pass positions through clamp_position.
  std::size_t at = position ? std::min<std::size_t>(*position, cards.size()) : cards.size();
  cards.insert(cards.begin() + static_cast<std::ptrdiff_t>(at), &task);
  for (std::size_t i = 0; i < cards.size(); ++i)
    cards[i]->position = static_cast<std::int32_t>(i);
}

json BoardStore::board(const std::string& repo) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  json columns = json::array();
  // The columns are already in display order, because create_column and update_column sort the
  // vector after each change.
  for (const Column& c : b.columns) {
    columns.push_back({{"id", c.id},
                       {"name", c.name},
                       {"position", c.position},
                       {"is_review_target", c.is_review_target},
                       {"is_done", c.is_done}});
  }
  std::vector<const Task*> cards;
  for (const auto& [id, task] : b.tasks)
    cards.push_back(&task);
  // Cards are grouped by column id and then ordered by position. The groups thus follow the ids,
  // not the order of the columns on the board, and clients match cards to columns by column_id.
  std::ranges::stable_sort(cards, [](const Task* a, const Task* b) {
    return std::tie(a->column_id, a->position) < std::tie(b->column_id, b->position);
  });
  json tasks = json::array();
  for (const Task* task : cards)
    tasks.push_back(task_json(*task));
  return {{"columns", std::move(columns)}, {"tasks", std::move(tasks)}};
}

ApiResult<json> BoardStore::create_task(const std::string& repo, const Actor& actor,
                                        const json& body, std::int64_t now) {
  // This check comes first because the next line dereferences its result. BOARD_TAKE returns from
  // the method on failure, so a body with any bad field creates nothing.
  BOARD_TAKE(object, body_object(body));
  BOARD_TAKE(title, required(text_field(*object, "title"), "title"));
  BOARD_TAKE(description, text_field(body, "description"));
  BOARD_TAKE(priority, text_field(body, "priority"));
  BOARD_TAKE(labels, text_list_field(body, "labels"));
  BOARD_TAKE(column, int_field(body, "column_id"));
  BOARD_TAKE(due_date, text_field(body, "due_date"));
  BOARD_TAKE(origin, text_field(body, "origin"));
  BOARD_TAKE(assignees, int_list_field(body, "assignee_ids"));
  // One unknown id rejects the whole request, before the lock is taken.
  if (assignees) {
    for (std::int64_t id : *assignees) {
      if (!user_name_(id))
        return std::unexpected(ApiFailure::bad_request("Unknown user " + std::to_string(id)));
    }
  }
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  // Guards the front() call below, which needs at least one column. delete_column can remove the
  // last one.
  if (b.columns.empty())
    return std::unexpected(ApiFailure::conflict("The board has no column"));
  Task task;
  // Without column_id the card goes to the first column by position. A given id is checked against
  // this board's columns, so a column of another board counts as not found.
  task.column_id = column.value_or(b.columns.front().id);
  if (std::ranges::none_of(b.columns, [&](const Column& c) { return c.id == task.column_id; }))
    return std::unexpected(ApiFailure::not_found("Column not found"));
  // The card's id is drawn only after all checks have passed, so a rejected request uses up none
  // for a card.
  task.id = next_id_++;
  task.title = std::move(title);
  task.description = description.value_or("");
  task.priority = priority.value_or("normal");
  task.labels = labels.value_or(std::vector<std::string>());
  task.creator_id = actor.id;
  task.creator_name = actor.username;
  task.due_date = std::move(due_date);
  task.origin = origin.value_or("");
  task.assignees = assignees.value_or(std::vector<std::int64_t>());
  task.created_at = task.updated_at = now;
  // The card must be in the map before place runs, since place works on the stored object and
  // gives it its position at the end of the column. The local task is moved from here, so only
  // stored is used afterwards.
  Task& stored = b.tasks.emplace(task.id, std::move(task)).first->second;
  place(b, stored, std::nullopt);
  return task_json(stored);
}

ApiResult<json> BoardStore::update_task(const std::string& repo, std::int64_t id, const json& body,
                                        std::int64_t now) {
  BOARD_TAKE(object, body_object(body));
  BOARD_TAKE(title, text_field(*object, "title"));
  BOARD_TAKE(description, text_field(body, "description"));
  BOARD_TAKE(priority, text_field(body, "priority"));
  BOARD_TAKE(labels, text_list_field(body, "labels"));
  BOARD_TAKE(column, int_field(body, "column_id"));
  BOARD_TAKE(position, int_field(body, "position"));
  BOARD_TAKE(due_date, text_field(body, "due_date"));
  BOARD_TAKE(clear_due_date, bool_field(body, "clear_due_date"));
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  Task& task = it->second;
  // Checked before the first assignment, so a request with an unknown column leaves the card
  // wholly unchanged.
  if (column && std::ranges::none_of(b.columns, [&](const Column& c) { return c.id == *column; })) {
    return std::unexpected(ApiFailure::not_found("Column not found"));
  }
  if (title)
    task.title = std::move(*title);
  if (description)
    task.description = std::move(*description);
  if (priority)
    task.priority = std::move(*priority);
  if (labels)
    task.labels = std::move(*labels);
  if (clear_due_date.value_or(false))
    task.due_date.reset();
  // Applied after the clearing above, so when a body holds both clear_due_date and due_date, the
  // new date wins.
  if (due_date)
    task.due_date = std::move(*due_date);
  // Naming a column without a position moves the card to the end, even if it is the column the
  // card is already in. A position alone reorders within the current column.
  if (column || position) {
    std::int64_t from = task.column_id;
    // Must change before renumber, which then no longer counts the card in its old column. Moving
    // B out of A 0, B 1, C 2 leaves A 0, C 1, and place then numbers the target column. For a move
    // within one column, renumber changes nothing and place does the work.
    task.column_id = column.value_or(task.column_id);
    renumber(b, from);  // closes the gap, if the card left
    place(b, task, position ? std::optional(clamp_position(*position)) : std::nullopt);
  }
  task.updated_at = now;
  return task_json(task);
}

ApiResult<json> BoardStore::delete_task(const std::string& repo, std::int64_t id,
                                        const Actor& actor) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  // Existence is tested first, so an unknown card gives 404 to everyone, whatever their rights.
  if (it->second.creator_id != actor.id && !manages_boards(actor)) {
    return std::unexpected(
        ApiFailure::forbidden("Only the card's creator or a board manager can delete it"));
  }
  // Copied out because erase invalidates the iterator, while renumber needs the column after the
  // card is gone.
  std::int64_t column = it->second.column_id;
  b.tasks.erase(it);
  // Attachments live beside the cards, not inside them, so they are removed here by hand.
  // set_cover and delete_attachment count on each attachment having a living card, and their at()
  // would throw otherwise.
  std::erase_if(b.attachments, [&](const auto& entry) { return entry.second.task_id == id; });
  renumber(b, column);
  return json(nullptr);
}

ApiResult<json> BoardStore::set_assignees(const std::string& repo, std::int64_t id,
                                          const Actor& actor, const json& body, std::int64_t now) {
  BOARD_TAKE(object, body_object(body));
  BOARD_TAKE(users, required(int_list_field(*object, "user_ids"), "user_ids"));
  for (std::int64_t user : users) {
    if (!user_name_(user))
      return std::unexpected(ApiFailure::bad_request("Unknown user " + std::to_string(user)));
  }
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  // Compares the old and new lists in both directions, leaving the actor out. For actor 7 and old
  // list 3, 7, sending just 3 is allowed, as 7 only removes themselves. Sending just 7 drops user
  // 3 and gives 403.
  if (!manages_boards(actor)) {
    auto held = [](const std::vector<std::int64_t>& list, std::int64_t user) {
      return std::ranges::find(list, user) != list.end();
    };
    // A reference to the live list, so the comparison has to finish before the list is cleared
    // below.
    const std::vector<std::int64_t>& before = it->second.assignees;
    const bool others_changed =
        std::ranges::any_of(users,
                            [&](std::int64_t u) { return u != actor.id && !held(before, u); }) ||
        std::ranges::any_of(before,
                            [&](std::int64_t u) { return u != actor.id && !held(users, u); });
    if (others_changed) {
      return std::unexpected(
          ApiFailure::forbidden("Only a board manager can assign or unassign other users"));
    }
  }
  it->second.assignees.clear();
  // The sent list replaces the old one, keeping the first of any duplicates: 5, 2, 5 is stored as
  // 5, 2. An empty list unassigns everyone.
  for (std::int64_t user : users) {
    if (std::ranges::find(it->second.assignees, user) == it->second.assignees.end())
      it->second.assignees.push_back(user);
  }
  it->second.updated_at = now;
  return task_json(it->second);
}

ApiResult<json> BoardStore::create_column(const std::string& repo, const json& body) {
  BOARD_TAKE(object, body_object(body));
  BOARD_TAKE(name, required(text_field(*object, "name"), "name"));
  BOARD_TAKE(position, int_field(body, "position"));
  BOARD_TAKE(review, bool_field(body, "is_review_target"));
  BOARD_TAKE(done, bool_field(body, "is_done"));
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  // Without a position the column count is used, so a board with the four default columns gives
  // the new one position 4.
  Column column{next_id_++, std::move(name),
                position ? clamp_position(*position) : static_cast<std::int32_t>(b.columns.size()),
                review.value_or(false), done.value_or(false)};
  // A copy is stored because the sort may shift elements, and the reply still reads the local
  // column. The sort is stable, so a new column goes after existing ones with the same position:
  // adding one at 1 to 0, 1, 2, 3 puts it third, and both keep the number 1.
  b.columns.push_back(column);
  std::ranges::stable_sort(b.columns, {}, &Column::position);
  return json{{"id", column.id},
              {"name", column.name},
              {"position", column.position},
              {"is_review_target", column.is_review_target},
              {"is_done", column.is_done}};
}

ApiResult<json> BoardStore::update_column(const std::string& repo, std::int64_t id,
                                          const json& body) {
  BOARD_TAKE(object, body_object(body));
  BOARD_TAKE(name, text_field(*object, "name"));
  BOARD_TAKE(position, int_field(body, "position"));
  BOARD_TAKE(review, bool_field(body, "is_review_target"));
  BOARD_TAKE(done, bool_field(body, "is_done"));
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = std::ranges::find(b.columns, id, &Column::id);
  if (it == b.columns.end())
    return std::unexpected(ApiFailure::not_found("Column not found"));
  if (name)
    it->name = std::move(*name);
  if (position)
    it->position = clamp_position(*position);
  if (review)
    it->is_review_target = *review;
  if (done)
    it->is_done = *done;
  // Has to follow the writes, since afterwards the iterator may point at a different column. Equal
  // positions keep their former order: the column at 3 moved to 1 lands after the one already at
  // 1, but the column at 0 moved to 1 stays before it.
  std::ranges::stable_sort(b.columns, {}, &Column::position);
  return json(nullptr);
}

ApiResult<json> BoardStore::delete_column(const std::string& repo, std::int64_t id) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = std::ranges::find(b.columns, id, &Column::id);
  if (it == b.columns.end())
    return std::unexpected(ApiFailure::not_found("Column not found"));
  // Keeps the rule that each card's column_id names an existing column. The remaining columns keep
  // their positions, so gaps may stay.
  if (std::ranges::any_of(b.tasks, [&](const auto& entry) { return entry.second.column_id == id; }))
    return std::unexpected(ApiFailure::conflict("The column still holds cards"));
  b.columns.erase(it);
  return json(nullptr);
}

ApiResult<json> BoardStore::comments(const std::string& repo, std::int64_t id) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  json list = json::array();
  // Comments come out in the order they were added, with the author's name as it was when written.
  for (const Comment& c : it->second.comments) {
    list.push_back({{"id", c.id},
                    {"author_id", c.author_id},
                    {"author_name", c.author_name},
                    {"body", c.body},
                    {"created_at", format_rfc3339(c.created_at)}});
  }
  return list;
}

ApiResult<json> BoardStore::add_comment(const std::string& repo, std::int64_t id,
                                        const Actor& actor, const json& body, std::int64_t now) {
  BOARD_TAKE(object, body_object(body));
  BOARD_TAKE(text, required(text_field(*object, "body"), "body"));
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  // Stored as a copy, so the reply can be built from the local object. The card's updated_at is
  // not touched.
  Comment c{next_id_++, actor.id, actor.username, std::move(text), now};
  it->second.comments.push_back(c);
  return json{{"id", c.id},
              {"author_id", c.author_id},
              {"author_name", c.author_name},
              {"body", c.body},
              {"created_at", format_rfc3339(c.created_at)}};
}

ApiResult<json> BoardStore::add_link(const std::string& repo, std::int64_t id, const json& body,
                                     std::int64_t now) {
  BOARD_TAKE(object, body_object(body));
  BOARD_TAKE(path, required(text_field(*object, "file_path"), "file_path"));
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  std::vector<std::string>& links = it->second.asset_links;
  // Linking a path twice keeps one entry and still succeeds, with updated_at renewed. Paths are
  // compared as exact text.
  if (std::ranges::find(links, path) == links.end())
    links.push_back(std::move(path));
  it->second.updated_at = now;
  return task_json(it->second);
}

ApiResult<json> BoardStore::remove_link(const std::string& repo, std::int64_t id, const json& body,
                                        std::int64_t now) {
  BOARD_TAKE(object, body_object(body));
  BOARD_TAKE(path, required(text_field(*object, "file_path"), "file_path"));
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  // A failed removal returns before updated_at is set, so the card stays as it was.
  if (std::erase(it->second.asset_links, path) == 0)
    return std::unexpected(ApiFailure::not_found("Link not found"));
  it->second.updated_at = now;
  return task_json(it->second);
}

ApiResult<json> BoardStore::attachments(const std::string& repo, std::int64_t id) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  json list = json::array();
  // Walks the attachments of the whole board and picks this card's. The map is ordered by id and
  // ids only grow, so the list runs from oldest to newest.
  for (const auto& [att_id, attachment] : b.attachments) {
    if (attachment.task_id == id)
      list.push_back(attachment_json(it->second, attachment));
  }
  return list;
}

ApiResult<json> BoardStore::add_attachment(const std::string& repo, std::int64_t id,
                                           std::string filename, std::string mime,
                                           std::string bytes) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.tasks.find(id);
  if (it == b.tasks.end())
    return std::unexpected(task_not_found());
  Attachment attachment{next_id_++, id, std::move(filename), std::move(mime), std::move(bytes)};
  // Set before the reply is built, so that is_cover is already true in it. The type is the
  // caller's text and the prefix match is case-sensitive.
  if (!it->second.cover && attachment.mime.starts_with("image/"))
    it->second.cover = attachment.id;
  // Built before the move below, because the size is read from the bytes.
  json reply = attachment_json(it->second, attachment);
  b.attachments.emplace(attachment.id, std::move(attachment));
  return reply;
}

ApiResult<std::pair<std::string, std::string>> BoardStore::attachment_content(
    const std::string& repo, std::int64_t attachment) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.attachments.find(attachment);
  if (it == b.attachments.end())
    return std::unexpected(ApiFailure::not_found("Attachment not found"));
  // The pair holds copies made under the lock, so the result stays valid if the attachment is
  // deleted right after.
  return std::pair(it->second.bytes, it->second.mime);
}

ApiResult<json> BoardStore::set_cover(const std::string& repo, std::int64_t attachment) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.attachments.find(attachment);
  if (it == b.attachments.end())
    return std::unexpected(ApiFailure::not_found("Attachment not found"));
  // The card is found through the attachment, so a cover always belongs to its own card. Any
  // attachment type is accepted here, unlike the automatic choice in add_attachment.
  b.tasks.at(it->second.task_id).cover = attachment;
  return json(nullptr);
}

ApiResult<json> BoardStore::delete_attachment(const std::string& repo, std::int64_t attachment) {
  std::lock_guard lock(mu_);
  Board& b = board_locked(repo);
  auto it = b.attachments.find(attachment);
  if (it == b.attachments.end())
    return std::unexpected(ApiFailure::not_found("Attachment not found"));
  Task& task = b.tasks.at(it->second.task_id);
  // Cleared so that no card points to a deleted attachment. No other image takes its place, but
  // the next image added to the card will.
  if (task.cover == attachment)
    task.cover.reset();
  b.attachments.erase(it);
  return json(nullptr);
}

#undef BOARD_TAKE

}  // namespace quarvane::test_server
