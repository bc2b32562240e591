// The control endpoints under /__test/ on the same loopback listener. The
// clients never call them; tests do, to switch faults, read what clients
// sent, rotate the certificate, move the clock and add accounts. They are
// never faulted and never recorded in the request log.
#include "core/server_core.h"

#include "common/base64.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// Shifts only ASCII a to z, so digits and separators stay as they are. For 'c' the sum is 99 - 97
// + 65 = 67, which is 'C'.
std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// The handlers capture this, so the Rep has to outlive them. A handler that changes the faults,
// the clock or the certificate answers with the resulting state, so a test can read what took
// effect without a second call.
void TestServer::Rep::install_control_routes() {
  auto& s = *http;
  // Wraps a handler into the shape the HTTP library calls and sends it through serve. h is
  // captured by value because the returned lambda runs after this call has ended.
  auto control = [this](RouteHandler h) {
    return [this, h](const Request& req, httplib::Response& res) {
      serve(req, req.body, res, h, true);
    };
  };

  s.Get("/__test/faults",
        control([this](const Request&, Reply& reply) { reply_json(reply, faults.describe()); }));
  s.Post("/__test/faults", control([this](const Request& req, Reply& reply) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           // configure checks everything before it changes anything, so after a refusal the
           // earlier faults are still in force. The description sent after a success also shows
           // the defaults filled in for keys left out.
           if (auto ok = faults.configure(*body); !ok) {
             return reply_failure(reply, ApiFailure::bad_request(ok.error(), "INVALID_FAULTS"));
           }
           reply_json(reply, faults.describe());
         }));
  s.Delete("/__test/faults", control([this](const Request&, Reply& reply) {
             faults.clear();
             reply_json(reply, faults.describe());
           }));

  s.Get("/__test/requests", control([this](const Request& req, Reply& reply) {
          std::uint64_t since = 0;
          if (req.has_param("since")) {
            try {
              // std::stoull throws both for text that does not start with a number and for a
              // number too large for its type. Either is answered as a bad request. Without the
              // parameter, since stays 0.
              since = std::stoull(req.get_param_value("since"));
            } catch (const std::exception&) {
              return reply_failure(reply, ApiFailure::bad_request("since must be a number"));
            }
          }
          reply_json(reply, {{"enabled", log.enabled()}, {"requests", log.entries_since(since)}});
        }));
  s.Delete("/__test/requests", control([this](const Request&, Reply& reply) {
             log.clear();
             reply_json(reply, {{"cleared", true}});
           }));

  // {"certificate_pem"}: the certificate new connections see, for a client
  // that trusts it as its certificate authority instead of pinning it.
  s.Get("/__test/certificate", control([this](const Request&, Reply& reply) {
          reply_json(reply, {{"certificate_pem", current_identity()->certificate_pem()}});
        }));

  // {"reported_fingerprint": "actual" | "upper" | "previous" | "<any text>"}:
  // the new certificate is shown to every new connection; server-info reports
  // the true fingerprint, the true one in capitals, the one before the
  // rotation, or the text given.
  s.Post("/__test/certificate", control([this](const Request& req, Reply& reply) {
           // An empty body means all defaults. Parsing with exceptions off gives a discarded value
           // for broken JSON, and that is not an object, so the one check below refuses it along
           // with lists and bare values.
           json body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
           if (!body.is_object())
             return reply_failure(reply, ApiFailure::bad_request("Invalid JSON body"));
           std::string mode = body.value("reported_fingerprint", std::string("actual"));
           // Made before the mutex is taken, so nobody waits on the lock while a certificate is
           // generated, and a failure returns with the current identity untouched.
           auto fresh = TlsIdentity::generate();
           if (!fresh)
             return reply_failure(reply, {500, fresh.error(), "TLS"});
           std::lock_guard lock(identity_mu);
           // Has to be read before identity is replaced, or "previous" would report the new
           // fingerprint. The old identity is put into retired instead of being dropped by the
           // assignment.
           std::string previous = identity->fingerprint();
           retired.push_back(identity);
           identity = *fresh;
           // An empty reported_fingerprint stands for the true one, as the fallback in the reply
           // shows. An empty text given as the mode therefore has the same effect as "actual".
           if (mode == "actual")
             reported_fingerprint.clear();
           else if (mode == "upper")
             reported_fingerprint = upper_case(identity->fingerprint());
           else if (mode == "previous")
             reported_fingerprint = previous;
           else
             reported_fingerprint = mode;
           reply_json(reply, {{"fingerprint", identity->fingerprint()},
                              {"previous_fingerprint", previous},
                              {"reported_fingerprint", reported_fingerprint.empty()
                                                           ? identity->fingerprint()
                                                           : reported_fingerprint}});
         }));

  // {"advance_seconds": N}: tokens and locks see a later "now".
  s.Post("/__test/clock", control([this](const Request& req, Reply& reply) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           // The object check has to come first, since looking up a text key in a list or a number
           // throws. In an object, the non-const operator[] adds a missing key as null, which
           // fails the integer test and gets the same answer as a wrong type.
           if (!body->is_object() || !(*body)["advance_seconds"].is_number_integer()) {
             return reply_failure(reply,
                                  ApiFailure::bad_request("advance_seconds must be an integer"));
           }
           clock.advance((*body)["advance_seconds"].get<std::int64_t>());
           reply_json(reply, {{"offset_seconds", clock.offset()}, {"now", clock.now()}});
         }));

  // {"version"?, "update_status"?, "manifest"?: {"status", "body" or
  // "body_base64", "content_type"}}: a key given replaces what the server reports; a null
  // version or status is left out of /api/server-info.
  s.Post("/__test/server-update", control([this](const Request& req, Reply& reply) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           if (!body->is_object())
             return reply_failure(reply, ApiFailure::bad_request("Invalid JSON body"));
           auto text_or_none = [](const json& v) {
             return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
           };
           // contains tells a key left out from a null one: {} leaves the version as it was, while
           // {"version": null} sets it to none. Any other value that is not text also counts as
           // none.
           if (body->contains("version"))
             update.set_version(text_or_none((*body)["version"]));
           if (body->contains("update_status"))
             update.set_update_status(text_or_none((*body)["update_status"]));
           if (body->contains("manifest")) {
             const json& m = (*body)["manifest"];
             // Built afresh, not merged into the manifest set before: {"body": "x"} alone gives
             // status 200 and application/json, whatever was set earlier.
             ServerUpdateState::Manifest manifest;
             manifest.status = m.value("status", 200);
             manifest.body = m.value("body", std::string());
             // Wins over body when both are given, and can carry bytes that JSON text cannot.
             if (m.contains("body_base64")) {
               auto bytes = common::base64_decode(m.value("body_base64", std::string()));
               if (!bytes)
                 return reply_failure(reply, ApiFailure::bad_request("body_base64 is not Base64"));
               manifest.body.assign(bytes->begin(), bytes->end());
             }
             manifest.content_type = m.value("content_type", std::string("application/json"));
             update.set_manifest(std::move(manifest));
           }
           reply_json(reply, {{"ok", true}});
         }));

  // {"username", "password", "role", "email"?, "must_change_password"?}
  s.Post("/__test/users", control([this](const Request& req, Reply& reply) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           if (!body->is_object() || !(*body)["username"].is_string() ||
               !(*body)["password"].is_string()) {
             return reply_failure(reply,
                                  ApiFailure::bad_request("username and password are required"));
           }
           UserSpec entry;
           entry.username = (*body)["username"].get<std::string>();
           entry.password = (*body)["password"].get<std::string>();
           // A role left out becomes "user". The reply further down repeats the account but leaves
           // out the password.
           entry.role = body->value("role", std::string("user"));
           entry.email = body->value("email", std::string());
           entry.must_change_password = body->value("must_change_password", false);
           auto user = users.add(entry);
           // The shape of the body has already passed, so a refusal by the user store is answered
           // as a conflict and not as a bad request.
           if (!user)
             return reply_failure(reply, ApiFailure::conflict(user.error()));
           reply_json(reply, {{"id", user->id},
                              {"username", user->username},
                              {"email", user->email},
                              {"role", user->role}});
         }));

  // {"name", "description"?}: answers the repository as AdminRepoInfo.
  s.Post("/__test/repositories", control([this](const Request& req, Reply& reply) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           if (!body->is_object() || !(*body)["name"].is_string()) {
             return reply_failure(reply, ApiFailure::bad_request("name is required"));
           }
           std::optional<std::string> description;
           // A description that is absent, null or not text is passed on as no description, which
           // is not the same as an empty one.
           if ((*body)["description"].is_string())
             description = (*body)["description"].get<std::string>();
           auto repo = repos.create_repository((*body)["name"].get<std::string>(), description,
                                               clock.now());
           if (!repo)
             return reply_failure(reply, repo.error());
           reply_json(reply, *repo);
         }));

  install_hostile_control_routes(*this);
}

}  // namespace quarvane::test_server
