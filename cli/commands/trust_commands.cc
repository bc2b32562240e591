/*
 * Runs the commands that add, drop and list pinned server identities. Adding one checks the
 * address with the plain HTTP refusal first and then hands over to the first-contact flow. The
 * other two load the store themselves, work on that copy and report as JSON or text. Of those two,
 * only a removal that found a pin writes the store back.
 */
#include "cli/commands/trust_commands.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/command_support.h"
#include "cli/output/output.h"
#include "cli/trust/first_contact.h"
#include "cli/trust/trust_store.h"
#include "user_config/host_key.h"

namespace quarvane::cli {

CliResult<void> run_trust(const TrustArgs& args) {
  if (auto refused = refuse_plain_http(args.server_url); !refused)
    return refused;
  return trust_server_flow(args.server_url, args.yes, args.json);
}

CliResult<void> run_mistrust(const MistrustArgs& args) {
  auto host = user_config::host_of_url(args.server_url);
  if (!host)
    return std::unexpected(CliError::server("invalid URL: " + args.server_url));
  auto store = load_trusted_servers();
  bool removed = store->remove(*host);
  if (removed) {
    // Saving comes before the report, so a failed write returns an error and no removal is
    // announced. When no pin matched, nothing is written.
    if (auto saved = save_trusted_servers(*store); !saved) {
      return std::unexpected(CliError::other("save trusted_servers.toml: " + saved.error()));
    }
  }
  if (args.json) {
    print_compact_json(JsonValue::ordered({{"host", *host}, {"removed", removed}}));
  } else {
    print_out((removed ? "Removed pin for " : "No pin found for ") + *host);
  }
  return {};
}

CliResult<void> run_trusted(const TrustedArgs& args) {
  auto store = load_trusted_servers();
  std::vector<std::pair<std::string, std::string>> pins;
  for (const auto& [host, fingerprint] : store->snapshot())
    pins.emplace_back(host, fingerprint);
  std::sort(pins.begin(), pins.end());  // byte order of the host, then the fingerprint
  if (args.json) {
    JsonValue::Array document;
    // An empty store prints [] here, because the hint for an empty list belongs to text output
    // only.
    for (const auto& [host, fingerprint] : pins)
      document.push_back(JsonValue::ordered({{"fingerprint", fingerprint}, {"host", host}}));
    print_pretty_json(JsonValue(std::move(document)));
    return {};
  }
  if (pins.empty()) {
    print_out("No trusted servers (yet). Use `quarvane trust <url>` to add one.");
    return {};
  }
  // Hosts are padded to 40 columns to line up with this header; a longer one is printed whole and
  // shifts its fingerprint right.
  print_out(fmt::format("{:<40} FINGERPRINT", "HOST"));
  for (const auto& [host, fingerprint] : pins)
    print_out(fmt::format("{:<40} {}", host, fingerprint));
  return {};
}

}  // namespace quarvane::cli
