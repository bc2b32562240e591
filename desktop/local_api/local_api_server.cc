#include "desktop/local_api/local_api_server.h"

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/log.h"
#include "common/uuid.h"
#include "desktop/local_api/exchange.h"
#include "desktop/local_api/local_api_proxy.h"
#include "desktop/local_api/local_api_state.h"
#include "desktop/local_api/snapshot_synced.h"

namespace quarvane::desktop {

using Strand = asio::strand<asio::thread_pool::executor_type>;
using asio::ip::tcp;

namespace {

// A keep-alive connection left idle this long is closed.
constexpr std::chrono::seconds kIdleConnection{120};
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr int kBacklog = 128;
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

}  // namespace

struct LocalApiServer::Rep {
  Rep(LocalApiState state, std::shared_ptr<LocalApiManifest> m, Runtime& runtime)
      : api(std::move(state)),
        manifest(std::move(m)),
        accept_strand(asio::make_strand(runtime.executor())),
        acceptor(accept_strand) {
    api.upstream_pool = &upstream;
    api.reply_senders = &senders;
  }

  struct Connection {
    Strand strand;
    std::weak_ptr<beast::tcp_stream> stream;
  };

  LocalApiState api;
  std::shared_ptr<LocalApiManifest> manifest;
  // Before `upstream`, so it outlives the transfers, each of which waits
  // for its sender to end.
  asio::thread_pool senders{kUpstreamThreads};
  asio::thread_pool upstream{kUpstreamThreads};
  Strand accept_strand;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;

  std::mutex mu;
  bool stopped = false;
  std::uint64_t next_connection = 0;
  std::map<std::uint64_t, Connection> connections;
};

namespace {

using Rep = LocalApiServer::Rep;

asio::awaitable<void> route(const LocalApiState& api, Exchange& exchange) {
  const std::string_view path = target_path(exchange.request().target);
  if (path == "/health")
    co_return co_await exchange.reply(200, "ok");
  if (path == "/local/snapshot-synced")
    co_return co_await snapshot_synced(api, exchange);
  if (path.starts_with("/api/"))
    co_return co_await local_api_proxy(api, exchange);
  co_await exchange.reply(404, "", false);
}

// Shut down before closing: a relayed reply is written through a
// descriptor of its own, which the close alone would leave writing.
void close_on_strand(const Rep::Connection& connection) {
  asio::post(connection.strand, [stream = connection.stream] {
    if (auto open = stream.lock()) {
      beast::error_code ignored;
      open->socket().shutdown(tcp::socket::shutdown_both, ignored);
      open->close();
    }
  });
}

asio::awaitable<void> serve_connection(std::shared_ptr<Rep> rep,
                                       std::shared_ptr<beast::tcp_stream> stream,
                                       std::uint64_t id) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeaderLimit);
    // Each route sets its own limit once it reads the body.
    head.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    stream->expires_after(kIdleConnection);
    co_await http::async_read_header(*stream, buffer, head,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      break;
    Exchange exchange(*stream, buffer, head);
    co_await route(rep->api, exchange);
    if (!exchange.keep_alive())
      break;
  }
  beast::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream->close();
  std::lock_guard lock(rep->mu);
  rep->connections.erase(id);
}

bool stopped(Rep& rep) {
  std::lock_guard lock(rep.mu);
  return rep.stopped;
}

// Whether a failed accept says nothing about the listening socket itself:
// the process or the system is short of descriptors or memory for now, or
// one connection went wrong before it was taken. Serving goes on after a
// pause; only a socket that can no longer listen ends it.
bool transient_accept_error(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category())
    return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<Rep> rep) {
  bool failing = false;  // the accepts since the last success failed
  for (;;) {
    Strand strand = asio::make_strand(rep->api.runtime->executor());
    tcp::socket socket(strand);
    beast::error_code ec;
    co_await rep->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec && !stopped(*rep) && transient_accept_error(ec)) {
      // The connection waits in the backlog meanwhile; a pause keeps the
      // retries from spinning while descriptors are short.
      if (!failing)
        log::warn(kLocalApiLogTarget,
                  fmt::format("Local API accept failed, retrying: {}", ec.message()));
      failing = true;
      asio::steady_timer pause(rep->accept_strand, kAcceptRetryPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (ec) {
      if (!stopped(*rep))
        log::error(kLocalApiLogTarget, fmt::format("Local API server stopped: {}", ec.message()));
      break;
    }
    if (failing)
      log::info(kLocalApiLogTarget, "Local API accepting again");
    failing = false;
    // A streamed reply goes out as a head, then pieces: without this each
    // small write after the first would wait for the plugin's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    std::uint64_t id = 0;
    {
      std::lock_guard lock(rep->mu);
      if (rep->stopped)
        break;
      id = rep->next_connection++;
      rep->connections.emplace(id, Rep::Connection{strand, stream});
    }
    asio::co_spawn(strand, serve_connection(rep, std::move(stream), id), asio::detached);
  }
  // A port nobody listens on any more is not advertised.
  rep->manifest->withdraw();
}

}  // namespace

LocalApiServer::~LocalApiServer() {
  stop();
}

std::uint16_t LocalApiServer::port() const {
  return rep_->port;
}

void LocalApiServer::stop() {
  std::map<std::uint64_t, Rep::Connection> open;
  {
    std::lock_guard lock(rep_->mu);
    if (rep_->stopped)
      return;
    rep_->stopped = true;
    open.swap(rep_->connections);
  }
  rep_->manifest->withdraw();
  asio::post(rep_->accept_strand, [rep = rep_] {
    beast::error_code ignored;
    rep->acceptor.close(ignored);
  });
  for (const auto& [id, connection] : open)
    close_on_strand(connection);
}

std::string make_local_api_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    for (char c : common::uuid_v4()) {
      if (c != '-')
        token += c;
    }
  }
  return token;
}

asio::awaitable<std::expected<std::unique_ptr<LocalApiServer>, std::string>> local_api_serve(
    SharedAppState state, std::shared_ptr<LocalApiManifest> manifest, Runtime& runtime) {
  auto rep = std::make_shared<Rep>(LocalApiState{make_local_api_token(), state, &runtime, nullptr},
                                   manifest, runtime);
  const std::string& token = rep->api.token;
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  rep->acceptor.open(endpoint.protocol(), ec);
  if (!ec)
    rep->acceptor.bind(endpoint, ec);
  if (!ec)
    rep->acceptor.listen(kBacklog, ec);
  if (!ec)
    rep->port = rep->acceptor.local_endpoint(ec).port();
  if (ec)
    co_return std::unexpected(ec.message());

  manifest->publish(LocalApiInfo{rep->port, token});
  auto written =
      co_await runtime.run_blocking([&] { return manifest->write(rep->port, token, {}); });
  if (!written) {
    rep->acceptor.close(ec);
    co_return std::unexpected(written.error());
  }
  {
    auto locked = co_await state->read();
    if (!locked->sessions.empty())
      rewrite_local_api_accounts(*manifest, *locked);
  }
  asio::co_spawn(rep->accept_strand, accept_loop(rep), asio::detached);
  log::info(kLocalApiLogTarget, fmt::format("Local API listening on 127.0.0.1:{}", rep->port));
  co_return std::make_unique<LocalApiServer>(std::move(rep));
}

}  // namespace quarvane::desktop
