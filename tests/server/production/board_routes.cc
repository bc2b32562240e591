// A repository's task board under /api/tasks/{repository}/: the board, its
// cards and columns, a card's assignees, comments, file links and
// attachments, and the users cards can be assigned to. Columns are the board
// managers' (roles.h); the card store checks deletions and assignments.
#include <memory>
#include <optional>
#include <string>

#include "core/api_routes.h"
#include "core/roles.h"
#include "core/route_ids.h"
#include "production/board_store.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// The repository is capture group 1 in every route built on this, so an id added by a suffix is
// group 2, which with_ids relies on. A group stops at a slash and httplib matches the whole path,
// so "/tasks/([^/]+)" does not also take "/tasks/5/comments".
constexpr const char* kBoardRoute = "/api/tasks/([^/]+)";

std::string route(const char* rest) {
  return std::string(kBoardRoute) + rest;
}

// Shared by the create, update and delete routes for columns, so that all three refuse with the
// same text.
ApiFailure columns_for_managers() {
  return ApiFailure::forbidden("Only a board manager can change the board's columns");
}

// Runs `fn(repo, id)` for a route of one repository and one id in
// matches[2], answering its result in the envelope.
template <class Fn>
void with_ids(TestServer::Rep& rep, const Request& req, Reply& reply, const char* what, Fn fn) {
  // The repository is checked before the id, and fn runs only when both are good. An unknown
  // repository is therefore reported even if the id is malformed too. fn is called before this
  // returns, which is why callers may capture their locals by reference.
  auto repo = known_repository(rep.repos, req.matches[1].str());
  if (!repo)
    return reply_failure(reply, repo.error());
  auto id = path_id(req.matches[2].str(), what);
  if (!id)
    return reply_failure(reply, id.error());
  answer(reply, fn(*repo, *id));
}

}  // namespace

void install_board_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  // The handlers outlive this function, so those that use the store hold it by shared_ptr; a plain
  // local would dangle. The callback lets the store turn a user id into a name without knowing the
  // user table, with nullopt for an unknown id. It refers to rep, which must outlive the handlers.
  auto boards = std::make_shared<BoardStore>([&rep](std::int64_t id) -> std::optional<std::string> {
    auto user = rep.users.find(id);
    return user ? std::optional(user->username) : std::nullopt;
  });

  s.Get(route("/board"), api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
    auto repo = known_repository(rep.repos, req.matches[1].str());
    if (!repo)
      return reply_failure(reply, repo.error());
    reply_data(reply, boards->board(*repo));
  }));

  s.Get(route("/assignable-users"),
        api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          json users = json::array();
          // Walks the ids upwards from 1 and stops at the first one not found: with users 1, 2 and
          // 3, the lookup of 4 ends the loop. This relies on ids being handed out without gaps.
          for (std::int64_t id = 1;; ++id) {
            auto user = rep.users.find(id);
            if (!user)
              break;
            users.push_back({{"username", user->username}, {"id", user->id}});
          }
          reply_data(reply, users);
        }));

  s.Post(route("/tasks"),
         api.authed([&rep, boards](const Request& req, Reply& reply, const Actor& actor) {
           // There is no second id in this path, so with_ids does not fit and its repository check
           // is repeated here. It comes before parsing, so an unknown repository is reported ahead
           // of a bad body.
           auto repo = known_repository(rep.repos, req.matches[1].str());
           if (!repo)
             return reply_failure(reply, repo.error());
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           answer(reply, boards->create_task(*repo, actor, *body, rep.clock.now()));
         }));

  s.Put(route("/tasks/([^/]+)"),
        api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
          // The body is parsed inside the callback, after the repository and the task id have been
          // accepted. The failure is wrapped in ApiResult<json> so that both arms of the
          // conditional have one type and with_ids can answer either. The store is not told who is
          // editing; a rule that depends on the user would need the actor passed on, as the delete
          // route does.
          with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
            auto body = json_body(req);
            return body ? boards->update_task(repo, task, *body, rep.clock.now())
                        : ApiResult<json>(std::unexpected(body.error()));
          });
        }));

  s.Delete(route("/tasks/([^/]+)"),
           api.authed([&rep, boards](const Request& req, Reply& reply, const Actor& actor) {
             with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
               return boards->delete_task(repo, task, actor);
             });
           }));

  s.Put(route("/tasks/([^/]+)/assignees"),
        api.authed([&rep, boards](const Request& req, Reply& reply, const Actor& actor) {
          with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
            auto body = json_body(req);
            return body ? boards->set_assignees(repo, task, actor, *body, rep.clock.now())
                        : ApiResult<json>(std::unexpected(body.error()));
          });
        }));

  s.Post(route("/columns"),
         api.authed([&rep, boards](const Request& req, Reply& reply, const Actor& actor) {
           // The role is checked before anything else, so a caller who is not a manager gets the
           // same refusal whether or not the repository exists or the body parses.
           if (!manages_boards(actor))
             return reply_failure(reply, columns_for_managers());
           auto repo = known_repository(rep.repos, req.matches[1].str());
           if (!repo)
             return reply_failure(reply, repo.error());
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           answer(reply, boards->create_column(*repo, *body));
         }));

  s.Put(route("/columns/([^/]+)"),
        api.authed([&rep, boards](const Request& req, Reply& reply, const Actor& actor) {
          // This must stay outside with_ids, which would otherwise report an unknown repository or
          // a bad id before the missing role.
          if (!manages_boards(actor))
            return reply_failure(reply, columns_for_managers());
          with_ids(rep, req, reply, "Column", [&](const std::string& repo, std::int64_t column) {
            auto body = json_body(req);
            return body ? boards->update_column(repo, column, *body)
                        : ApiResult<json>(std::unexpected(body.error()));
          });
        }));

  s.Delete(route("/columns/([^/]+)"),
           api.authed([&rep, boards](const Request& req, Reply& reply, const Actor& actor) {
             if (!manages_boards(actor))
               return reply_failure(reply, columns_for_managers());
             // Only the ids reach the store, so the role check above is the only place where the
             // caller's identity counts.
             with_ids(rep, req, reply, "Column", [&](const std::string& repo, std::int64_t column) {
               return boards->delete_column(repo, column);
             });
           }));

  s.Get(route("/tasks/([^/]+)/comments"),
        api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
          with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
            return boards->comments(repo, task);
          });
        }));

  s.Post(route("/tasks/([^/]+)/comments"),
         api.authed([&rep, boards](const Request& req, Reply& reply, const Actor& actor) {
           // The actor is passed on as the comment's author and the server clock supplies its
           // time, so neither has to come from the body.
           with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
             auto body = json_body(req);
             return body ? boards->add_comment(repo, task, actor, *body, rep.clock.now())
                         : ApiResult<json>(std::unexpected(body.error()));
           });
         }));

  s.Post(route("/tasks/([^/]+)/links"),
         api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
           with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
             auto body = json_body(req);
             return body ? boards->add_link(repo, task, *body, rep.clock.now())
                         : ApiResult<json>(std::unexpected(body.error()));
           });
         }));

  // The link to remove is named by the DELETE's JSON body.
  s.Delete(route("/tasks/([^/]+)/links"),
           api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
             with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
               auto body = json_body(req);
               return body ? boards->remove_link(repo, task, *body, rep.clock.now())
                           : ApiResult<json>(std::unexpected(body.error()));
             });
           }));

  s.Get(route("/tasks/([^/]+)/attachments"),
        api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
          with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
            return boards->attachments(repo, task);
          });
        }));

  // The file is the raw body; its name and type are in the query.
  s.Post(route("/tasks/([^/]+)/attachments"),
         api.authed_upload([&rep, boards](const Request& req, std::span<const std::uint8_t> body,
                                          Reply& reply, const Actor&) {
           // authed_upload delivers the body as a span beside the request, so it is not read from
           // req.body here. The ids are still checked first, then the query.
           with_ids(rep, req, reply, "Task", [&](const std::string& repo, std::int64_t task) {
             // has_param tests presence only, so "filename=" with an empty value gets past this
             // check and reaches the store.
             if (!req.has_param("filename") || !req.has_param("mime")) {
               return ApiResult<json>(
                   std::unexpected(ApiFailure::bad_request("filename and mime are required")));
             }
             // The span does not own its bytes, so they are copied into a string that the store
             // can keep.
             return boards->add_attachment(
                 repo, task, req.get_param_value("filename"), req.get_param_value("mime"),
                 std::string(reinterpret_cast<const char*>(body.data()), body.size()));
           });
         }));

  s.Get(route("/attachments/([^/]+)/content"),
        api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
          // with_ids would wrap the result in the JSON envelope, but this route answers with the
          // file's own bytes. It therefore repeats the two checks and fills in the reply directly;
          // failures still go out through reply_failure.
          auto repo = known_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          auto id = path_id(req.matches[2].str(), "Attachment");
          if (!id)
            return reply_failure(reply, id.error());
          auto content = boards->attachment_content(*repo, *id);
          if (!content)
            return reply_failure(reply, content.error());
          // The result is a pair of bytes and MIME type. The bytes are moved to spare a second
          // copy of a large file, and an empty type falls back to the generic binary one.
          reply.body = std::move(content->first);
          reply.content_type =
              content->second.empty() ? "application/octet-stream" : content->second;
        }));

  s.Put(route("/attachments/([^/]+)/cover"),
        api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
          // Here the second id names the attachment itself; no task id is in the path, so the
          // store must find the card from the attachment.
          with_ids(rep, req, reply, "Attachment", [&](const std::string& repo, std::int64_t id) {
            return boards->set_cover(repo, id);
          });
        }));

  s.Delete(route("/attachments/([^/]+)"),
           api.authed([&rep, boards](const Request& req, Reply& reply, const Actor&) {
             with_ids(rep, req, reply, "Attachment", [&](const std::string& repo, std::int64_t id) {
               return boards->delete_attachment(repo, id);
             });
           }));
}

}  // namespace quarvane::test_server
