#include "desktop/net/server_origin.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "desktop/net/pin_check.h"

namespace quarvane::desktop {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
    return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::optional<ServerOrigin> server_origin(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle)
    return std::nullopt;
  const std::string text(url);
  // No scheme guessing: "host:8443" names no server, and libcurl would
  // otherwise send it over plain http.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  std::optional<std::string> scheme = url_part(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = url_part(handle.get(), CURLUPART_HOST);
  std::optional<std::string> port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "https" && *scheme != "http"))
    return std::nullopt;
  std::optional<std::string> key = canonical_host(*host);
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
  if (!key || ec != std::errc() || end != port->data() + port->size())
    return std::nullopt;
  return ServerOrigin{std::move(*scheme), std::move(*key), number};
}

bool carries_user_info(std::string_view url) {
  // An "@" in the authority, however libcurl would read the rest.
  std::string_view rest = url;
  if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos)
    rest = rest.substr(scheme + 3);
  if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos)
    return true;
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return false;
  return url_part(handle.get(), CURLUPART_USER).has_value() ||
         url_part(handle.get(), CURLUPART_PASSWORD).has_value();
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]")
    return true;
  in_addr v4{};
  return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool may_carry_bearer(const ServerOrigin& origin) {
  return origin.scheme == "https" || is_loopback_host(origin.host);
}

}  // namespace quarvane::desktop
