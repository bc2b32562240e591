// One request on a loopback connection and the reply to it, over Beast: the
// head as received, the body read on demand up to the route's limit, and
// the reply either whole (a status and a text) or streamed (a head, then
// the body in pieces). Whether the connection can carry another request
// afterwards is decided here: not after a body left unread or a reply cut
// short.
//
// Used by one task at a time, the connection's.
#ifndef QUARVANE_DESKTOP_LOCAL_API_EXCHANGE_H_
#define QUARVANE_DESKTOP_LOCAL_API_EXCHANGE_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "desktop/core/asio.h"
#include "desktop/local_api/request_checks.h"

namespace quarvane::desktop {

namespace beast = boost::beast;
namespace http = boost::beast::http;

struct LocalRequest {
  std::string method;  // as received, an extension method too
  std::string target;  // path and query as received
  HeaderList headers;
};

struct BodyFault {
  bool too_large = false;  // above the route's limit
  std::string text;
};

// A plugin that stops reading (or writing) for this long loses its
// connection, and with it the relayed transfer.
inline constexpr std::chrono::seconds kPluginStall{120};

class Exchange {
 public:
  Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
           http::request_parser<http::empty_body>& head);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  const LocalRequest& request() const { return request_; }

  // The whole body, at most `limit` bytes; empty when there is none.
  // Answers "100 Continue" first when the client waits for it.
  asio::awaitable<std::expected<std::string, BodyFault>> read_body(std::uint64_t limit);

  // A whole reply; the text goes with "text/plain; charset=utf-8" unless
  // `plain_text` is false.
  asio::awaitable<void> reply(unsigned status, std::string_view text, bool plain_text = true,
                              const HeaderList& extra = {});

  // A streamed reply. start_reply fails (with the reason) when the reply
  // cannot take the status or a header; nothing has been written then.
  // `content_length` frames the body, else it is chunked; `has_body` false
  // writes the head only (HEAD, 204, 304).
  asio::awaitable<std::expected<void, std::string>> start_reply(
      unsigned status, const HeaderList& headers, std::optional<std::uint64_t> content_length,
      bool has_body);
  asio::awaitable<bool> write_body(std::string_view piece);
  asio::awaitable<bool> finish_reply();

  // A descriptor of its own (the caller closes it) on the connection's
  // socket, for a reply another thread writes while this task waits and
  // leaves the stream alone; -1 when none can be made.
  int duplicate_socket();

  // The connection ends after this exchange (a reply cut short).
  void abandon() { keep_alive_ = false; }
  bool keep_alive() const { return keep_alive_; }

 private:
  struct Streamed;

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::empty_body>& head_;
  LocalRequest request_;
  bool body_read_ = false;
  bool keep_alive_ = false;
  std::unique_ptr<Streamed> streamed_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_EXCHANGE_H_
