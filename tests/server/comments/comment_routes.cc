// Comments on a repository's commits and their reviews under
// /api/comments/{repository}/, both listed per commit (?commit_hash=).
#include <memory>

#include "comments/comment_store.h"
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;

namespace {

// The repository of matches[1] as a number, or the failure to answer.
ApiResult<std::int64_t> comment_repository_id(TestServer::Rep& rep, const Request& req) {
  // The route's ([^/]+) group makes matches[1] a single path segment. An unknown repository is
  // answered with the lookup's own failure, before path_id is reached.
  auto repo = known_repository(rep.repos, req.matches[1].str());
  if (!repo)
    return std::unexpected(repo.error());
  return path_id(*repo, "Repository");
}

ApiResult<std::string> commit_of(const Request& req) {
  // Only presence is checked: "?commit_hash=" with nothing after it passes as an empty string,
  // which the store compares like any other hash.
  if (!req.has_param("commit_hash"))
    return std::unexpected(ApiFailure::bad_request("commit_hash is required"));
  return req.get_param_value("commit_hash");
}

}  // namespace

// The GET routes take the commit from the query, while the POST routes leave it to the store,
// which reads commit_hash from the JSON body. Each handler settles the repository first, so a
// request wrong in both ways gets the repository's failure.
void install_comment_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  // Each handler copies this shared pointer, which keeps the one store alive after this function
  // returns and lets a GET see what a POST added. rep is held by reference and has to outlive the
  // handlers.
  auto store = std::make_shared<CommentStore>();

  s.Get("/api/comments/([^/]+)/comments",
        api.authed([&rep, store](const Request& req, Reply& reply, const Actor&) {
          auto repo = comment_repository_id(rep, req);
          if (!repo)
            return reply_failure(reply, repo.error());
          auto commit = commit_of(req);
          if (!commit)
            return reply_failure(reply, commit.error());
          reply_data(reply, store->comments(*repo, *commit));
        }));
  s.Post("/api/comments/([^/]+)/comments",
         api.authed([&rep, store](const Request& req, Reply& reply, const Actor& actor) {
           auto repo = comment_repository_id(rep, req);
           if (!repo)
             return reply_failure(reply, repo.error());
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           // The time comes from the server's own clock, so moving it through /__test/clock also
           // moves the timestamps of new comments.
           answer(reply, store->add_comment(*repo, actor, *body, rep.clock.now()));
         }));
  s.Get("/api/comments/([^/]+)/reviews",
        api.authed([&rep, store](const Request& req, Reply& reply, const Actor&) {
          auto repo = comment_repository_id(rep, req);
          if (!repo)
            return reply_failure(reply, repo.error());
          auto commit = commit_of(req);
          if (!commit)
            return reply_failure(reply, commit.error());
          reply_data(reply, store->reviews(*repo, *commit));
        }));
  s.Post("/api/comments/([^/]+)/reviews",
         api.authed([&rep, store](const Request& req, Reply& reply, const Actor& actor) {
           auto repo = comment_repository_id(rep, req);
           if (!repo)
             return reply_failure(reply, repo.error());
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           answer(reply, store->submit_review(*repo, actor, *body, rep.clock.now()));
         }));
}

}  // namespace quarvane::test_server
