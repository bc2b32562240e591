// The key a server's pin is stored under, in trusted_servers.toml and in the
// PinStore. Both programs derive it from a server URL when they pin and from
// the connection's host when they check, so the two must give one text for
// one host, whichever way the host was written.
#ifndef QUARVANE_USER_CONFIG_HOST_KEY_H_
#define QUARVANE_USER_CONFIG_HOST_KEY_H_

#include <optional>
#include <string>
#include <string_view>

namespace quarvane::user_config {

// The key form of a host: a DNS name with its ASCII letters lowercased (an
// international name stays in UTF-8, as libcurl gives it), an IPv4 address
// in dotted decimal, an IPv6 address in its canonical compressed lowercase
// text inside square brackets ("[2001:db8::1]"). Brackets are optional on
// input. Nothing for a text that is not a host.
std::optional<std::string> canonical_host(std::string_view host);

// The key of a server URL: its host in key form; the port and everything
// after the host are dropped. Nothing when the text is not an absolute URL
// with a host (e.g. "example.com:8443" without a scheme).
std::optional<std::string> host_of_url(std::string_view url);

}  // namespace quarvane::user_config

#endif  // QUARVANE_USER_CONFIG_HOST_KEY_H_
