// The per-user folder's TOML files: the shared keys of config.toml and
// trusted_servers.toml, whose writer's text must read back as the same pins;
// and the host key a pin is stored under, which must be stable.
#include <string>

#include "fuzz_input.h"
#include "user_config/host_key.h"
#include "user_config/shared_config.h"
#include "user_config/trusted_servers.h"

using namespace quarvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto key = user_config::canonical_host(text))
    fuzz::require(user_config::canonical_host(*key) == key, "a host key is its own key");
  if (auto shared = user_config::decode_shared_config(text)) {
    if (auto key = user_config::host_of_url(shared->default_server_url))
      fuzz::require(user_config::canonical_host(*key) == key, "a URL's key is a host key");
    std::string out;
    user_config::append_shared_keys(out, *shared);
    fuzz::require(user_config::decode_shared_config(out).has_value(),
                  "written shared keys read back");
  }
  if (auto pins = user_config::parse_trusted_servers(text)) {
    auto again = user_config::parse_trusted_servers(user_config::trusted_servers_toml(*pins));
    fuzz::require(again.has_value() && *again == *pins, "written pins read back the same");
  }
  return 0;
}
