/*
 * Turns a command line into a ServerOptions, or into one text to print. CLI11 writes plain
 * settings straight into the result and the rest into locals, which are then checked in turn:
 * listen address, accounts, certificate pair, fault file. The first failure ends the parse, so a
 * caller gets either complete options or a single error. Later steps rely on earlier ones: the
 * latency and bandwidth flags are laid over the loaded fault JSON, and the thread count depends on
 * the parsed bench flag.
 */
#include "core/server_options.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>

#include <thread>

#include "common/atomic_file.h"

namespace quarvane::test_server {

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1")
    return true;
  in_addr addr{};
  // inet_pton takes only dotted IPv4 text and looks nothing up, so a host name other than
  // "localhost" is refused here even if it would resolve to loopback.
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1)
    return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

namespace {

std::expected<void, std::string> apply_listen(const std::string& listen, ServerOptions& options) {
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:0" splits
  // into "[::1]" and "0".
  std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos)
    return std::unexpected("--listen must be HOST:PORT");
  std::string host = listen.substr(0, colon);
  // The brackets only delimit the address; is_loopback_host compares against a bare "::1", and the
  // bare form is what gets stored.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (!is_loopback_host(host)) {
    return std::unexpected("--listen must name a loopback address, got " + host);
  }
  int port = 0;
  try {
    std::size_t used = 0;
    port = std::stoi(listen.substr(colon + 1), &used);
    // stoi stops quietly at the first non-digit: "80x" gives 80 with 2 of 3 characters used.
    // Throwing here sends that case to the same handler as stoi's own failures, an empty port or
    // one too big for an int.
    if (used != listen.size() - colon - 1)
      throw std::invalid_argument("port");
  } catch (const std::exception&) {
    return std::unexpected("--listen port must be a number");
  }
  if (port < 0 || port > 65535)
    return std::unexpected("--listen port out of range");
  // Written only after every check has passed, so a refused address leaves the options as they
  // were.
  options.host = host;
  options.port = port;
  return {};
}

}  // namespace

std::expected<ServerOptions, OptionsError> parse_server_options(int argc, const char* const* argv) {
  ServerOptions options;
  CLI::App app{"HTTPS test peer of the Quarvane clients", "quarvane-test-server"};
  std::string listen = "127.0.0.1:0";
  std::vector<std::string> user_specs;
  std::string users_file;
  std::string faults_file;
  std::int64_t latency_ms = 0;
  std::uint64_t bandwidth = 0;
  std::string data;
  std::string cert;
  std::string key;
  app.add_option("--listen", listen, "HOST:PORT to bind (loopback only; port 0 picks one)");
  app.add_option("--data", data, "folder that keeps repositories and chunks across runs");
  app.add_option("--user", user_specs, "NAME:PASSWORD:ROLE of an account (repeatable)");
  app.add_option("--users-file", users_file, "file of NAME:PASSWORD:ROLE lines");
  app.add_option("--repo", options.repositories, "repository to create at start (repeatable)");
  app.add_option("--cert", cert,
                 "PEM certificate to serve (with --key) instead of a generated one");
  app.add_option("--key", key, "PEM private key of --cert");
  app.add_option("--plugin-folder", options.plugin_folder,
                 "folder served under /downloads/plugin-ue/ (editor plugin manifest, archives)");
  app.add_option("--token-lifetime", options.token_lifetime_seconds,
                 "seconds a signed token stays valid")
      ->check(CLI::PositiveNumber);
  app.add_option("--lock-ttl", options.lock_ttl_seconds, "seconds a lock lasts without heartbeat")
      ->check(CLI::PositiveNumber);
  app.add_option("--threads", options.threads, "worker threads (0: by processor count)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--max-body", options.max_body_bytes, "largest request body in bytes");
  app.add_option("--keep-alive", options.keep_alive_seconds,
                 "seconds an idle kept-alive connection stays open")
      ->check(CLI::PositiveNumber);
  app.add_option("--latency-ms", latency_ms, "delay added to every request");
  app.add_option("--bandwidth", bandwidth, "reply bandwidth limit in bytes per second");
  app.add_option("--faults", faults_file, "JSON file of faults (the /__test/faults form)");
  app.add_option("--server-version", options.version, "version reported by /api/server-info");
  app.add_flag("--bench", options.bench, "benchmark mode: no logging, many threads");
  app.add_flag("--quiet", options.quiet, "no access log on the error stream");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler must come first; otherwise a help
    // request would be reported as a bad argument.
    return std::unexpected(OptionsError{app.help(), true});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(OptionsError{e.what(), false});
  }
  if (auto ok = apply_listen(listen, options); !ok) {
    return std::unexpected(OptionsError{ok.error(), false});
  }
  for (const auto& entry : user_specs) {
    auto user = parse_user_spec(entry);
    if (!user)
      return std::unexpected(OptionsError{user.error(), false});
    options.users.push_back(std::move(*user));
  }
  if (!users_file.empty()) {
    auto users = read_users_file(users_file);
    if (!users)
      return std::unexpected(OptionsError{users.error(), false});
    // Accounts from the file follow those given by --user, each group in its own order; repeated
    // names are not looked for here.
    options.users.insert(options.users.end(), users->begin(), users->end());
  }
  // True when exactly one of the two is given; both or neither is accepted.
  if (cert.empty() != key.empty()) {
    return std::unexpected(OptionsError{"--cert and --key go together", false});
  }
  options.cert_file = cert;
  options.key_file = key;
  options.data_folder = data;
  if (!faults_file.empty()) {
    auto text = common::read_file(faults_file);
    if (!text)
      return std::unexpected(OptionsError{text.error().message(), false});
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
    // turns into an ordinary error.
    options.faults = nlohmann::json::parse(*text, nullptr, false);
    if (options.faults.is_discarded()) {
      return std::unexpected(OptionsError{"--faults file is not JSON", false});
    }
  }
  // Runs after the file is loaded so that the flag wins: a file value of 50 with --latency-ms 20
  // ends as 20. Left at 0, the flag keeps the file's value.
  if (latency_ms > 0)
    options.faults["latency_ms"] = latency_ms;
  if (bandwidth > 0)
    options.faults["bandwidth_bytes_per_sec"] = bandwidth;
  if (options.threads == 0) {
    // A worker stays with its connection while the connection is kept alive,
    // so there must be more workers than a client opens connections (the
    // desktop uploader opens up to 32 at once).
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // With 8 processors 4 * 8 = 32, so the floor of 64 holds; with 32 it becomes 128. An explicit
    // --threads skips this, even with --bench.
    options.threads = static_cast<int>(std::max(options.bench ? 128u : 64u, 4 * hw));
  }
  if (options.bench)
    options.quiet = true;
  return options;
}

}  // namespace quarvane::test_server
