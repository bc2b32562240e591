#include "user_config/host_key.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace quarvane::user_config {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::optional<std::string> canonical_ipv6(std::string_view inner) {
  // A zone ("%25eth0") names an interface of this machine only; such an
  // address cannot be pinned meaningfully.
  if (inner.find('%') != std::string_view::npos)
    return std::nullopt;
  in6_addr addr{};
  if (inet_pton(AF_INET6, std::string(inner).c_str(), &addr) != 1)
    return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &addr, text, sizeof text) == nullptr)
    return std::nullopt;
  return "[" + std::string(text) + "]";
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::optional<std::string> canonical_host(std::string_view host) {
  if (host.empty())
    return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']')
      return std::nullopt;
    return canonical_ipv6(host.substr(1, host.size() - 2));
  }
  if (host.find(':') != std::string_view::npos)
    return canonical_ipv6(host);
  // A host name never holds these; the URL parser would read them as user,
  // path, query or escapes and answer another host each time it is asked.
  if (std::any_of(host.begin(), host.end(), [](unsigned char c) {
        return c <= ' ' || c == 0x7f ||
               std::string_view("/?#@%\\").find(static_cast<char>(c)) != std::string_view::npos;
      })) {
    return std::nullopt;
  }
  // Everything else goes through the URL parser, which writes IPv4 addresses
  // in dotted decimal and international names in their ASCII form.
  return host_of_url("https://" + std::string(host) + "/");
}

std::optional<std::string> host_of_url(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle)
    return std::nullopt;
  std::string text(url);
  // Only a URL with a scheme counts: "host:8443" is no URL of a server.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  CURLUcode rc = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  if (rc != CURLUE_OK || host == nullptr)
    return std::nullopt;
  std::string result = ascii_lower(host);
  curl_free(host);
  if (result.empty())
    return std::nullopt;
  if (result.front() == '[') {
    std::string_view inner(result);
    return canonical_ipv6(inner.substr(1, inner.size() - 2));
  }
  return result;
}

}  // namespace quarvane::user_config
