/*
 * Keeps comments and reviews as ready JSON records in two vectors and finds them by scanning for
 * repository id and commit hash. The writers check the body's fields before they take the mutex,
 * then search and append under one hold of it, so nothing changes between the search and the
 * write. Listing copies the matching records out under the same mutex, so callers get no
 * references into the vectors.
 */
#include "comments/comment_store.h"

#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

json CommentStore::comments(std::int64_t repo, const std::string& commit_hash) {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (const json& c : comments_) {
    if (c["repository_id"] == repo && c["commit_hash"] == commit_hash)
      list.push_back(c);
  }
  return list;
}

ApiResult<json> CommentStore::add_comment(std::int64_t repo, const Actor& actor, const json& body,
                                          std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto commit = required(text_field(body, "commit_hash"), "commit_hash");
  auto text = required(text_field(body, "body"), "body");
  // Optional fields have two layers: the result says whether the field was acceptable, the
  // optional inside it whether there is a value. Hence *path is tested and **path is read further
  // down.
  auto path = text_field(body, "file_path");
  auto parent = int_field(body, "parent_id");
  // Picks the first failure in the order listed: with both commit_hash and body wrong, the answer
  // is about commit_hash.
  for (const ApiFailure* failure :
       {commit ? nullptr : &commit.error(), text ? nullptr : &text.error(),
        path ? nullptr : &path.error(), parent ? nullptr : &parent.error()}) {
    if (failure != nullptr)
      return std::unexpected(*failure);
  }
  std::lock_guard lock(mu_);
  // The parent must already be stored for the same repository and commit. This is settled before
  // next_id_ is used, so a refused answer uses up no id.
  if (*parent) {
    bool found = false;
    for (const json& c : comments_)
      found = found ||
              (c["id"] == **parent && c["repository_id"] == repo && c["commit_hash"] == *commit);
    if (!found)
      return std::unexpected(ApiFailure::bad_request("Parent comment not found"));
  }
  // The counter is shared with reviews: a comment, a review and another comment in a fresh store
  // get 1, 2 and 3.
  json comment = {{"id", next_id_++},
                  {"repository_id", repo},
                  {"commit_hash", *commit},
                  {"file_path", *path ? json(**path) : json(nullptr)},
                  {"author_id", actor.id},
                  {"author_name", actor.username},
                  {"body", *text},
                  {"parent_id", *parent ? json(**parent) : json(nullptr)},
                  {"created_at", format_rfc3339(now)},
                  {"updated_at", format_rfc3339(now)}};
  comments_.push_back(comment);
  return comment;
}

json CommentStore::reviews(std::int64_t repo, const std::string& commit_hash) {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (const json& r : reviews_) {
    if (r["repository_id"] == repo && r["commit_hash"] == commit_hash)
      list.push_back(r);
  }
  return list;
}

ApiResult<json> CommentStore::submit_review(std::int64_t repo, const Actor& actor, const json& body,
                                            std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto commit = required(text_field(body, "commit_hash"), "commit_hash");
  auto status = required(text_field(body, "status"), "status");
  auto comment = text_field(body, "comment");
  for (const ApiFailure* failure :
       {commit ? nullptr : &commit.error(), status ? nullptr : &status.error(),
        comment ? nullptr : &comment.error()}) {
    if (failure != nullptr)
      return std::unexpected(*failure);
  }
  std::lock_guard lock(mu_);
  // A second review by the same reviewer is changed in place: it keeps its id, created_at and
  // position in the list, while a submission without a comment sets the old one to null.
  for (json& r : reviews_) {
    if (r["repository_id"] == repo && r["commit_hash"] == *commit && r["reviewer_id"] == actor.id) {
      r["status"] = *status;
      r["comment"] = *comment ? json(**comment) : json(nullptr);
      r["updated_at"] = format_rfc3339(now);
      return r;
    }
  }
  json review = {{"id", next_id_++},
                 {"repository_id", repo},
                 {"commit_hash", *commit},
                 {"reviewer_id", actor.id},
                 {"reviewer_name", actor.username},
                 {"status", *status},
                 {"comment", *comment ? json(**comment) : json(nullptr)},
                 {"created_at", format_rfc3339(now)},
                 {"updated_at", format_rfc3339(now)}};
  reviews_.push_back(review);
  return review;
}

}  // namespace quarvane::test_server
