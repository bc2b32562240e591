/*
 * Pins a server's certificate on first contact. The flow fetches the server's own account of its
 * identity over a connection that accepts any certificate, requires the fingerprint reported there
 * to match the one presented, shows it to the user and saves it only after a yes, or at once when
 * the caller passed that answer. Each failure before the save returns early and leaves the stored
 * pins as they were. Questions and notes go to the error stream, so standard output carries
 * nothing but the JSON result.
 */
#include "cli/trust/first_contact.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "cli/api/api_error.h"
#include "cli/api/http_client.h"
#include "cli/api/json_value.h"
#include "cli/api/wire_records.h"
#include "cli/output/output.h"
#include "cli/trust/pinned_verifier.h"
#include "cli/trust/trust_store.h"
#include "user_config/host_key.h"

namespace quarvane::cli {

namespace {

// Makes " YES\r" into "yes". The casts matter because the character functions are undefined for
// negative char values.
std::string trimmed_lower(const std::string& line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(line[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1])))
    --end;
  std::string answer = line.substr(begin, end - begin);
  for (char& c : answer)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer;
}

bool same_fingerprint_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The identity the server reports, checked against what it presented.
CliResult<ServerInfo> fetch_identity(const std::string& base, std::string& presented) {
  HttpClientOptions options;
  // The handshake has to succeed with a certificate that isn't pinned yet, or there would be no
  // fingerprint to show. This verifier belongs to this one client, and the request it sends
  // carries only a URL.
  options.verifier = std::make_shared<AcceptAny>();
  options.request_timeout_ms = 30'000;
  auto http = HttpClient::create(std::move(options));
  HttpRequest request;
  request.url = base + "/api/server-info";
  auto response = http->send(request);
  if (!response) {
    return std::unexpected(CliError::server(
        "could not reach " + base +
        "/api/server-info: " + format_error_chain(std::move(response.error())).text()));
  }
  // Anything outside 200 to 299 stops here, redirects included, so the body decoded below comes
  // from a successful answer.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(CliError::server(base + "/api/server-info returned HTTP " +
                                            http_status_text(response->status)));
  }
  auto info = decode_server_info(response->body);
  if (!info) {
    return std::unexpected(
        CliError::server("malformed /api/server-info JSON: " +
                         format_error_chain(HttpFailure::decode(info.error().text())).text()));
  }
  if (!info->tls_fingerprint) {
    return std::unexpected(
        CliError::server("server did not report a TLS fingerprint (HTTP-only mode?)"));
  }
  // The client knows this fingerprint only from a connection it has made, so it is asked after
  // send.
  auto seen = http->presented_fingerprint();
  if (!seen) {
    return std::unexpected(CliError::server("no TLS certificate was presented by " + base +
                                            "; nothing can be pinned"));
  }
  // Hex digits in either case are the same fingerprint; what is pinned is
  // the presented one, in the lower case every later check compares with.
  if (!same_fingerprint_ignoring_case(*seen, *info->tls_fingerprint)) {
    return std::unexpected(
        CliError::server("the server reports the fingerprint " + *info->tls_fingerprint +
                         " but presented a certificate with the fingerprint " + *seen +
                         "; refusing to pin (the connection may be intercepted)"));
  }
  // Set only on success: a caller that gets an error finds its string untouched.
  presented = std::move(*seen);
  return std::move(*info);
}

}  // namespace

CliResult<void> trust_server_flow(std::string_view server_url, bool yes, bool json,
                                  ConsoleStreams streams) {
  std::string base(server_url);
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  // The host is the key of the pin, so a URL without one is refused before any request goes out.
  auto host = user_config::host_of_url(server_url);
  if (!host)
    return std::unexpected(CliError::server("invalid URL: " + std::string(server_url)));

  std::string fingerprint;
  auto info = fetch_identity(base, fingerprint);
  if (!info)
    return std::unexpected(std::move(info.error()));

  // Replacing a pin is what a changed identity looks like: never silently.
  std::string replacing;
  // Pinning the same fingerprint again gives no warning; only a different one does. The text is
  // built before the question so that it shows either in the prompt or, with `yes`, on its own.
  if (std::optional<std::string> pinned = pinned_fingerprint(*host);
      pinned && *pinned != fingerprint) {
    replacing = "Warning: the pinned fingerprint of " + *host + " changes from " +
                terminal_text(*pinned) + " to " + fingerprint + "\n";
  }
  if (!yes) {
    // The version and TLS mode are the server's words, so they pass through terminal_text: a line
    // break or escape sequence in them could otherwise imitate or hide parts of this prompt. The
    // flush is needed because the question ends without a newline.
    streams.err << "\nVerify server identity:\n"
                << "  Host:        " << *host << "\n"
                << "  Version:     " << terminal_text(info->version) << "\n"
                << "  TLS mode:    " << terminal_text(info->tls_mode) << "\n"
                << "  Fingerprint: " << fingerprint << "\n\n"
                << "Compare the fingerprint above with the one your admin gave you\n"
                << "out-of-band. Only trust if they match.\n\n"
                << replacing << (replacing.empty() ? "" : "\n")
                << "Trust this server? [y/N]: " << std::flush;
    std::string line;
    // At the end of input the line stays empty and counts as a no. Only a broken stream gets the
    // separate error below.
    std::getline(streams.in, line);
    if (streams.in.bad()) {
      return std::unexpected(CliError::other("read y/N from stdin: input/output error"));
    }
    const std::string answer = trimmed_lower(line);
    if (answer != "y" && answer != "yes") {
      return std::unexpected(
          CliError::server("Trust declined. The server fingerprint was not pinned."));
    }
  } else {
    streams.err << replacing;
  }

  // The list is loaded after the answer, then saved as a whole with the new entry, so a declined
  // question writes nothing. A failed save is an error, and success is reported only after it.
  auto store = load_trusted_servers();
  store->insert(*host, fingerprint);
  if (auto saved = save_trusted_servers(*store); !saved) {
    return std::unexpected(CliError::other("save trusted_servers.toml: " + saved.error()));
  }
  if (json) {
    const JsonValue result = JsonValue::object({{"fingerprint", JsonValue(fingerprint)},
                                                {"host", JsonValue(*host)},
                                                {"trusted", JsonValue(true)}});
    streams.out << write_compact(result) << "\n" << std::flush;
  } else {
    streams.err << "\nPinned " << *host << " -> " << fingerprint << "\n";
  }
  return {};
}

// Binds the flow to the process's own console; the other overload lets a caller supply its own
// streams.
CliResult<void> trust_server_flow(std::string_view server_url, bool yes, bool json) {
  return trust_server_flow(server_url, yes, json, ConsoleStreams{std::cin, std::cout, std::cerr});
}

}  // namespace quarvane::cli
