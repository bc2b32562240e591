#include "test_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/server_core.h"
#include "core/tls_body.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return -1;
}

// httplib hands handlers no socket, so the server-side socket of this request
// is found by its two ports and shut down: the client sees the connection
// close without a single byte of reply.
void drop_connection(const httplib::Request& req, int local_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return;
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2)
      continue;
    sockaddr_storage peer{}, local{};
    socklen_t peer_len = sizeof peer, local_len = sizeof local;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
      continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
      continue;
    if (port_of(peer) == req.remote_port && port_of(local) == local_port) {
      shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

std::string default_message(int status) {
  switch (status) {
    case 401:
      return "Not authenticated";
    case 403:
      return "Permission denied";
    case 404:
      return "Not found";
    case 429:
      return "Too many requests";
    default:
      return "Internal server error";
  }
}

Reply fault_reply(const FaultRule& rule) {
  Reply reply;
  reply.status = rule.status;
  if (rule.kind == FaultKind::kReply) {
    reply.body = rule.reply;
    return reply;
  }
  std::string message = rule.message.empty() ? default_message(rule.status) : rule.message;
  switch (rule.body) {
    case FaultBody::kJson:
      reply.body = dump({{"error", message}, {"code", "INJECTED_FAULT"}});
      break;
    case FaultBody::kText:
      reply.content_type = "text/plain";
      reply.body = message;
      break;
    case FaultBody::kEmpty:
      reply.content_type.clear();
      break;
  }
  return reply;
}

// Turns a streamed body into text; a body that cannot be read whole becomes
// a failure.
void flatten(Reply& reply) {
  std::string body;
  body.reserve(static_cast<std::size_t>(reply.stream->size));
  httplib::DataSink sink;
  sink.write = [&](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  bool whole = reply.stream->write(0, reply.stream->size, sink);
  reply.stream.reset();
  if (!whole)
    return reply_failure(reply, {500, "Stored content unreadable", "STORAGE"});
  reply.body = std::move(body);
}

// Inserts the object's first member once more at its front, so the reply
// says the same key twice, e.g. {"success":true,"success":true,"data":...}.
void duplicate_first_key(Reply& reply) {
  json value = json::parse(reply.body, nullptr, false);
  if (!value.is_object() || value.empty()) {
    reply.body = R"({"success":true,"success":true})";
    return;
  }
  auto first = value.begin();
  reply.body = "{" + dump(first.key()) + ":" + dump(first.value()) + "," + reply.body.substr(1);
}

std::string lowercase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kStatus:
      return "status";
    case FaultKind::kMalformedJson:
      return "malformed_json";
    case FaultKind::kDuplicateKey:
      return "duplicate_key";
    case FaultKind::kNoData:
      return "no_data";
    case FaultKind::kStall:
      return "stall";
    case FaultKind::kDrop:
      return "drop";
    case FaultKind::kTruncate:
      return "truncate";
    case FaultKind::kCloseBeforeBody:
      return "close_before_body";
    case FaultKind::kReply:
      return "reply";
  }
  return "";
}

// The TLS connection this worker thread serves. httplib gives a handler the
// connection only once a request's head has been read, and the error handler
// of a head it could not read must reach it too. Set at every handshake
// (no session is ever resumed, so each runs certificate_callback), which
// runs on the worker that then serves the connection's requests.
thread_local SSL* worker_connection = nullptr;
// Set by the error handler when the reply it completes must be the
// connection's last; the logger, which httplib runs once the reply is
// written, ends it.
thread_local bool end_after_reply = false;

int certificate_callback(SSL* ssl, void* arg) {
  worker_connection = ssl;
  auto* rep = static_cast<TestServer::Rep*>(arg);
  auto identity = rep->current_identity();
  if (SSL_use_certificate(ssl, identity->certificate()) != 1)
    return 0;
  if (SSL_use_PrivateKey(ssl, identity->private_key()) != 1)
    return 0;
  return 1;
}

// Set by the pipeline for the reply it built, so the error handler that
// httplib runs next for any status >= 400 leaves that reply alone (an
// injected empty body must stay empty). Both run on the same worker thread.
thread_local bool reply_is_final = false;

// httplib reads a body only for the methods that usually carry one, so the
// body of a GET (a relay may pass one on) would be taken for the next
// request and break the connection. It is read and set aside here; a body
// that cannot be read that way ends the connection with a 400.
bool read_unexpected_body(TestServer::Rep& rep, const httplib::Request& req,
                          httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS")
    return true;
  const bool chunked = req.get_header_value("Transfer-Encoding") == "chunked";
  const std::string length = req.get_header_value("Content-Length");
  if (!chunked && (length.empty() || length == "0"))
    return true;
  auto body = rep.upload_buffers.lease();
  if (!chunked && read_tls_body(req, rep.options.max_body_bytes, kReadTimeoutSeconds, *body) ==
                      BodyRead::kWhole) {
    return true;
  }
  drop_connection(req, rep.port);
  res.status = 400;
  res.body = "{}";
  reply_is_final = true;  // the error handler runs next and clears it
  return false;
}

}  // namespace

TestServer::Rep::Rep(const ServerOptions& opts)
    : options(opts),
      chunks(opts.data_folder.empty() ? std::filesystem::path() : opts.data_folder / "chunks"),
      repos(opts.data_folder, opts.lock_ttl_seconds),
      log(!opts.bench),
      pacer(opts.pacer ? opts.pacer : std::make_shared<SleepingPacer>()),
      upload_buffers(usual_scratch) {}

std::shared_ptr<const TlsIdentity> TestServer::Rep::current_identity() const {
  std::lock_guard lock(identity_mu);
  return identity;
}

std::string TestServer::Rep::reported() const {
  std::lock_guard lock(identity_mu);
  return reported_fingerprint.empty() ? identity->fingerprint() : reported_fingerprint;
}

void TestServer::Rep::pause(std::int64_t ms) const {
  pacer->pause(ms, stopping);
}

void TestServer::Rep::serve(const httplib::Request& req, std::string_view body,
                            httplib::Response& res, const RouteHandler& handler, bool control) {
  auto started_at = std::chrono::steady_clock::now();
  reply_is_final = true;
  std::optional<FaultRule> fault;
  std::optional<Lie> lie;
  std::uint64_t bandwidth = 0;
  // A request held before its route runs never runs: its client is gone by
  // the time a test lets it go.
  if (!control && holds.pass(HoldStage::kBefore, req.method, req.path, req.target, stopping)) {
    drop_connection(req, port);
    res.status = 500;
    return;
  }
  if (!control) {
    lie = hostile.take(req.method, req.path, req.target);
    if (auto ms = faults.latency_ms(); ms > 0)
      pause(ms);
    bandwidth = faults.bandwidth();
    // The request body was read at full speed; make its upload look slow too.
    if (bandwidth > 0 && !body.empty()) {
      pause(static_cast<std::int64_t>(body.size() * 1000 / bandwidth));
    }
    fault = faults.take(req.method, req.path);
  }
  LoggedRequest entry;
  if (!control && log.enabled()) {
    entry.method = req.method;
    entry.target = req.target;
    entry.path = req.path;
    for (const auto& [name, value] : req.headers) {
      std::string key = lowercase(name);
      auto [it, fresh] = entry.headers.emplace(key, value);
      if (!fresh)
        it->second += ", " + value;
    }
    entry.body = body;
    if (fault)
      entry.fault = fault_name(fault->kind);
  }

  if (fault && fault->kind == FaultKind::kDrop) {
    drop_connection(req, port);
    if (!control)
      log.record(std::move(entry));
    res.status = 500;
    return;  // the error handler runs next (status >= 400) and clears the flag
  }
  Reply reply;
  if (fault && (fault->kind == FaultKind::kStatus || fault->kind == FaultKind::kReply)) {
    reply = fault_reply(*fault);
  } else if (lie && lie->kind == LieKind::kReplace) {
    reply = lie->reply;
  } else {
    handler(req, reply);
  }
  if (lie && lie->kind != LieKind::kReplace) {
    if (reply.stream)
      flatten(reply);
    tell_lie(*lie, reply);
  }
  if (!control)
    holds.pass(HoldStage::kAfter, req.method, req.path, req.target, stopping);
  // Faults and pacing work on the whole text of a reply; only test
  // downloads meet them, and those are small.
  if (reply.stream && (fault || bandwidth > 0))
    flatten(reply);
  if (fault) {
    switch (fault->kind) {
      case FaultKind::kMalformedJson:
        reply.status = 200;
        reply.content_type = "application/json";
        reply.body = reply.body.size() > 2 ? reply.body.substr(0, reply.body.size() / 2)
                                           : R"({"success": tru)";
        break;
      case FaultKind::kDuplicateKey:
        duplicate_first_key(reply);
        break;
      case FaultKind::kNoData:
        reply.status = 200;
        reply.content_type = "application/json";
        reply.body = R"({"success":true})";
        break;
      default:
        break;
    }
  }
  if (!control) {
    entry.status = reply.status;
    log.record(std::move(entry));
  }

  res.status = reply.status;
  // The error handler runs only for a status >= 400; below that nothing would
  // clear the flag for the next request on this thread.
  reply_is_final = res.status >= 400;
  for (auto& [name, value] : reply.headers)
    res.set_header(name, value);
  bool cut = fault && (fault->kind == FaultKind::kStall || fault->kind == FaultKind::kTruncate);
  if (reply.stream) {
    res.set_content_provider(static_cast<std::size_t>(reply.stream->size), reply.content_type,
                             [write = std::move(reply.stream->write)](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return write(offset, length, sink);
                             });
  } else if (!cut && bandwidth == 0) {
    if (!reply.body.empty() || !reply.content_type.empty()) {
      res.set_content(std::move(reply.body), reply.content_type);
    }
  } else {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    std::size_t cut_at = cut ? body->size() / 2 : body->size();
    std::int64_t stall_ms = fault && fault->kind == FaultKind::kStall ? fault->stall_ms : 0;
    std::size_t slice =
        bandwidth == 0 ? body->size() + 1 : std::max<std::size_t>(1024, bandwidth / 20);
    std::string type = reply.content_type.empty() ? "application/octet-stream" : reply.content_type;
    res.set_content_provider(
        body->size(), type,
        [this, body, cut_at, cut, stall_ms, slice, bandwidth](std::size_t offset, std::size_t,
                                                              httplib::DataSink& sink) {
          if (offset >= cut_at && cut) {
            if (stall_ms > 0)
              pause(stall_ms);
            return false;  // closes the connection mid-body
          }
          std::size_t end = std::min({body->size(), cut ? cut_at : body->size(), offset + slice});
          // The wait comes before its slice, so the whole reply arrives only
          // once every wait it owes is over.
          if (bandwidth > 0) {
            pause(static_cast<std::int64_t>((end - offset) * 1000 / bandwidth));
          }
          if (end > offset && !sink.write(body->data() + offset, end - offset))
            return false;
          if (offset == end && cut)
            return false;
          return true;
        });
  }

  if (!options.quiet && !control) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started_at)
                  .count();
    std::fprintf(stderr, "%s %s -> %d (%lld ms)%s%s\n", req.method.c_str(), req.path.c_str(),
                 res.status, static_cast<long long>(ms), fault ? " fault=" : "",
                 fault ? fault_name(fault->kind) : "");
  }
}

TestServer::TestServer(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}

TestServer::~TestServer() {
  stop();
}

std::expected<std::unique_ptr<TestServer>, std::string> TestServer::create(
    const ServerOptions& options) {
  auto rep = std::make_unique<Rep>(options);
  auto identity = options.cert_file.empty()
                      ? TlsIdentity::generate()
                      : TlsIdentity::load(options.cert_file, options.key_file);
  if (!identity)
    return std::unexpected(identity.error());
  rep->identity = *identity;
  for (const auto& entry : options.users) {
    auto added = rep->users.add(entry, rep->clock.now());
    if (!added)
      return std::unexpected(added.error());
  }
  for (const auto& name : options.repositories)
    rep->repos.ensure_repository(name, rep->clock.now());
  if (auto ok = rep->faults.configure(options.faults); !ok) {
    return std::unexpected("faults: " + ok.error());
  }
  return std::unique_ptr<TestServer>(new TestServer(std::move(rep)));
}

std::expected<int, std::string> TestServer::start() {
  Rep& rep = *rep_;
  if (rep.started)
    return rep.port;
  // A client that vanishes mid-reply must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  auto identity = rep.current_identity();
  rep.http = std::make_unique<httplib::SSLServer>(identity->certificate(), identity->private_key());
  if (!rep.http->is_valid())
    return std::unexpected("cannot set up TLS");
  SSL_CTX* ctx = rep.http->ssl_context();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Every handshake shows the current certificate: no session resumption can
  // skip it after a rotation.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_cert_cb(ctx, certificate_callback, &rep);
  // Of the suites a client offers, the cheapest that is as sound: every
  // byte uploaded is decrypted here, and 128-bit AES takes ten rounds where
  // 256-bit takes fourteen.
  SSL_CTX_set_ciphersuites(ctx,
                           "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                           "TLS_CHACHA20_POLY1305_SHA256");
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Room for what an upload's body reads ahead (tls_body.h).
  SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadBuffer);

  int threads = rep.options.threads;
  rep.http->new_task_queue = [threads] {
    return new httplib::ThreadPool(threads);
  };
  rep.http->set_payload_max_length(rep.options.max_body_bytes);
  rep.http->set_keep_alive_max_count(rep.options.bench ? 1000000 : 1000);
  rep.http->set_keep_alive_timeout(rep.options.keep_alive_seconds);
  rep.http->set_read_timeout(kReadTimeoutSeconds);
  rep.http->set_write_timeout(30);
  rep.http->set_tcp_nodelay(true);
  // Runs once a request's head has arrived, before its body is read.
  rep.http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!read_unexpected_body(*rep_, req, res))
      return httplib::Server::HandlerResponse::Handled;
    if (req.path.starts_with("/__test/"))
      return httplib::Server::HandlerResponse::Unhandled;
    std::optional<FaultRule> fault = rep_->faults.take(req.method, req.path, true);
    if (!fault)
      return httplib::Server::HandlerResponse::Unhandled;
    drop_connection(req, rep_->port);
    if (rep_->log.enabled()) {
      LoggedRequest entry;
      entry.method = req.method;
      entry.target = req.target;
      entry.path = req.path;
      entry.fault = fault_name(fault->kind);
      rep_->log.record(std::move(entry));
    }
    // The reply cannot be written to the shut socket, so httplib ends the
    // connection instead of reading what the client sent after the head.
    res.status = 500;
    res.body = "{}";
    reply_is_final = true;  // the error handler runs next and clears it
    return httplib::Server::HandlerResponse::Handled;
  });
  rep.http->set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (reply_is_final) {
      reply_is_final = false;
      return;
    }
    if (!res.body.empty())
      return;
    ApiFailure failure{res.status, "HTTP error", "HTTP_ERROR"};
    if (res.status == 400 && req.path.empty()) {
      // A request line httplib refuses (an extension method, a malformed
      // line) is answered before its header lines are read: they are read
      // here, so none of them passes for a request of its own, or else this
      // reply ends the connection.
      failure = ApiFailure::bad_request("Unsupported method or malformed request line");
      if (!discard_rest_of_request(worker_connection, rep_->options.max_body_bytes,
                                   kReadTimeoutSeconds)) {
        const_cast<httplib::Request&>(req).set_header("Connection", "close");
        end_after_reply = true;
      }
      res.set_content(dump(failure.body()), "application/json");
      if (rep_->log.enabled()) {
        LoggedRequest entry;
        entry.method = req.method;
        entry.status = res.status;
        rep_->log.record(std::move(entry));
      }
      return;
    }
    if (res.status == 404)
      failure = ApiFailure::not_found("Not found");
    if (res.status == 413)
      failure = {413, "Request body too large", "PAYLOAD_TOO_LARGE"};
    if (res.status == 400)
      failure = ApiFailure::bad_request("Bad request");
    res.set_content(dump(failure.body()), "application/json");
    if (!req.path.starts_with("/__test/") && rep_->log.enabled()) {
      LoggedRequest entry;
      entry.method = req.method;
      entry.target = req.target;
      entry.path = req.path;
      entry.status = res.status;
      rep_->log.record(std::move(entry));
    }
  });
  rep.http->set_logger([](const httplib::Request&, const httplib::Response&) {
    if (end_after_reply && worker_connection != nullptr)
      shutdown(SSL_get_fd(worker_connection), SHUT_RDWR);
    end_after_reply = false;
  });
  rep.http->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(dump({{"error", "Internal server error"}, {"code", "INTERNAL"}}),
                        "application/json");
      });
  rep.install_api_routes();
  rep.install_control_routes();

  int port = rep.options.port;
  if (port == 0) {
    port = rep.http->bind_to_any_port(rep.options.host);
    if (port <= 0)
      return std::unexpected("cannot bind " + rep.options.host);
  } else if (!rep.http->bind_to_port(rep.options.host, port)) {
    return std::unexpected("cannot bind " + rep.options.host + ":" + std::to_string(port));
  }
  rep.port = port;
  rep.listener = std::thread([&rep] { rep.http->listen_after_bind(); });
  // httplib's stop() does nothing until the listener runs, so a stop right
  // after start would otherwise wait forever in accept().
  while (!rep.http->is_running())
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  rep.started = true;
  return port;
}

void TestServer::stop() {
  Rep& rep = *rep_;
  if (!rep.started)
    return;
  rep.stopping = true;
  rep.http->stop();
  if (rep.listener.joinable())
    rep.listener.join();
  rep.started = false;
}

int TestServer::port() const {
  return rep_->port;
}

std::string TestServer::url() const {
  std::string host = rep_->options.host;
  if (host.find(':') != std::string::npos)
    host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(rep_->port);
}

std::string TestServer::fingerprint() const {
  return rep_->current_identity()->fingerprint();
}

std::string TestServer::identify_line() const {
  return dump({{"event", "listening"},
               {"url", url()},
               {"port", port()},
               {"fingerprint", fingerprint()},
               {"pid", static_cast<long>(getpid())}});
}

}  // namespace quarvane::test_server
