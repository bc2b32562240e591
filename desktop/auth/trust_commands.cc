// fetch_server_fingerprint, trust_server, untrust_server, list_trusted_servers.
#include <algorithm>
#include <mutex>

#include "common/log.h"
#include "desktop/api/api_error_map.h"
#include "desktop/auth/auth_commands.h"
#include "desktop/auth/command_records.h"
#include "desktop/core/session_token.h"
#include "desktop/net/http_clients.h"
#include "desktop/net/log_targets.h"
#include "desktop/net/server_origin.h"
#include "desktop/net/trusted_servers.h"
#include "json/value.h"
#include "user_config/user_config_dir.h"

namespace quarvane::desktop {

namespace {

// Accepts any certificate, like AcceptAnyVerifier, but keeps the fingerprint
// of the one presented, so what the user is shown (and then pins) is what
// this very connection saw, not only what the server says about itself.
class FingerprintRecorder final : public CertVerifier {
 public:
  std::string debug_text() const override { return inner_.debug_text(); }
  // Returning no failure accepts the certificate; the server name is ignored. A later handshake on
  // the same recorder overwrites the fingerprint of an earlier one.
  std::optional<PinFailure> verify_server_cert(std::span<const std::uint8_t> der,
                                               std::string_view) const override {
    std::lock_guard lock(mu_);
    fingerprint_ = certificate_fingerprint(der);
    return std::nullopt;
  }
  std::span<const SignatureScheme> supported_schemes() const override {
    return inner_.supported_schemes();
  }
  std::string fingerprint() const {
    std::lock_guard lock(mu_);
    return fingerprint_;
  }

 private:
  AcceptAnyVerifier inner_;
  // Guards fingerprint_, which the client's handshake writes inside run_blocking and the command
  // reads afterwards. Both are mutable because the verifier interface is const.
  mutable std::mutex mu_;
  mutable std::string fingerprint_;
};

// Brings a fingerprint typed or reported by hand into the form compared and stored here: ' AA:BB'
// with a line break after it becomes 'aa:bb'. Only ASCII letters change, whatever the locale.
std::string trimmed_lower(std::string_view text) {
  auto space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// 32 lowercase hexadecimal pairs joined by ":"; anything else could never
// match a certificate and would only lock the user out of the server.
bool is_fingerprint_form(std::string_view text) {
  // 32 pairs of 2 digits and 31 colons between them: 64 + 31 = 95.
  if (text.size() != 95)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Each group is two digits and a colon, so colons sit at 2, 5, up to 92; the last index, 94,
    // leaves remainder 1 and must be a digit. Capitals fail, so callers lower the text first.
    if (i % 3 == 2) {
      if (c != ':')
        return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The host that keys a pin. Fetching, trusting and untrusting all derive it here, so the same URL
// leads to the same entry in each. A URL with user information is refused before its host is
// looked at.
CommandResult<std::string> url_host(std::string_view url) {
  if (carries_user_info(url))
    return std::unexpected(CommandError::invalid_path(std::string(kUserInfoRefused)));
  std::optional<std::string> host = host_of_url(url);
  if (!host)
    return std::unexpected(CommandError::invalid_path("invalid URL: " + std::string(url)));
  return std::move(*host);
}

// Writes the complete pin map, not one change, into the given folder or, without one, to the
// default place. It does file work, so the commands call it through run_blocking.
std::expected<void, std::string> save_pins(const std::optional<std::filesystem::path>& folder,
                                           const PinMap& pins) {
  if (folder)
    return save_trusted_servers_to(*folder / user_config::kTrustedServersFile, pins);
  return save_trusted_servers(pins);
}

// Reports what a server presents and says about itself without pinning anything; storing a pin
// takes a separate trust_server call. The connection accepts any certificate, since the point is
// to reach a server that is not trusted yet.
asio::awaitable<CommandResult<ServerFingerprintInfo>> fetch_server_fingerprint(CommandContext ctx,
                                                                               std::string url) {
  CommandResult<std::string> host = url_host(url);
  if (!host)
    co_return std::unexpected(std::move(host.error()));
  std::string_view base = url;
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);

  // Shared, because the client settings hold the verifier while this function keeps its own handle
  // to read the fingerprint after the request.
  auto recorder = std::make_shared<FingerprintRecorder>();
  HttpClientSettings settings = unverified_client_settings();
  settings.verifier = recorder;
  std::expected<HttpClient, std::string> built = HttpClient::build(settings);
  if (!built) {
    log::error(kStateLogTarget,
               "unverified client builder failed (" + built.error() + ") - using default");
    // This client does not carry the recorder, so the presented fingerprint stays empty and the
    // comparison further down is skipped.
    built = HttpClient::library_default();
  }
  HttpRequest request;
  request.url = std::string(base) + "/api/server-info";
  std::expected<HttpResponse, HttpError> response =
      co_await ctx.run_blocking([&] { return built->send(request); });
  if (!response) {
    co_return std::unexpected(CommandError::network_error(
        "could not reach " + url + "/api/server-info: " + response.error().full_text()));
  }
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(CommandError::server_error(url + "/api/server-info returned HTTP " +
                                                         status_text(response->status)));
  }
  // One error for every way the body can be unusable: not read in full, not JSON, not an object,
  // or a field of the wrong type.
  auto malformed = [] {
    return CommandError::server_error(
        "malformed /api/server-info JSON: error decoding response body");
  };
  if (response->body_error)
    co_return std::unexpected(malformed());
  json::JsonResult<json::JsonValue> info = json::parse_json(response->body);
  if (!info || !info->is_object())
    co_return std::unexpected(malformed());
  const json::JsonValue* version = info->find("version");
  const json::JsonValue* tls_mode = info->find("tls_mode");
  const json::JsonValue* reported = info->find("tls_fingerprint");
  if (version == nullptr || !version->is_string() || tls_mode == nullptr ||
      !tls_mode->is_string()) {
    co_return std::unexpected(malformed());
  }
  // The reported fingerprint is optional: absent or null counts as not reported, while a number or
  // another type makes the whole answer malformed.
  if (reported != nullptr && !reported->is_null() && !reported->is_string())
    co_return std::unexpected(malformed());
  std::optional<std::string> reported_text;
  if (reported != nullptr && reported->is_string())
    reported_text = *reported->as_string();

  // Empty when no handshake reached the recorder, as with a plain http URL.
  std::string presented = recorder->fingerprint();
  // Compared only when both sides exist; a server that reports nothing still gets an answer, with
  // the reported field left unset. Only the reported text is normalised, as the recorded one is
  // expected in lowercase pairs already.
  if (!presented.empty() && reported_text && !reported_text->empty() &&
      trimmed_lower(*reported_text) != presented) {
    // Someone between us and the server, or a server misreporting itself:
    // either way the user must not be invited to pin what was presented.
    log::warn(kTrustLogTarget, "Server " + *host + " reports fingerprint " + *reported_text +
                                   " but presented a certificate with fingerprint " + presented);
    co_return std::unexpected(
        CommandError::server_error("the certificate presented by " + *host + " (" + presented +
                                   ") does not match the fingerprint the server reports (" +
                                   *reported_text + "); nothing was trusted"));
  }

  // The presented fingerprint comes first and the server's own claim is a separate field. The
  // string reads cannot fail, since both types were checked above.
  co_return ServerFingerprintInfo{presented, *version->as_string(), *tls_mode->as_string(),
                                  reported_text, *host};
}

// Checks the URL and the fingerprint's form before taking the lock, so bad input changes nothing.
// The server is not contacted: the given fingerprint is stored as it is after normalising.
asio::awaitable<CommandResult<void>> trust_server(CommandContext ctx, std::string url,
                                                  std::string fingerprint) {
  CommandResult<std::string> host = url_host(url);
  if (!host)
    co_return std::unexpected(std::move(host.error()));
  std::string normalised = trimmed_lower(fingerprint);
  if (!is_fingerprint_form(normalised)) {
    co_return std::unexpected(
        CommandError::invalid_path("fingerprint must be SHA-256 in aa:bb:... form"));
  }
  // Held across the blocking save on purpose: each save writes a full snapshot, so if two changes
  // could overlap, the older snapshot might land last and drop the newer pin from the file.
  auto state = co_await ctx.state->write();
  state->pin_store->insert(*host, normalised);
  PinMap pins = state->pin_store->snapshot();
  auto folder = state->config_folder;
  // The captured references stay valid while this waits, because the folder and the pins live in
  // the coroutine's frame. If the save fails, the error is returned with the pin already in the
  // in-memory store.
  auto saved = co_await ctx.run_blocking([&] { return save_pins(folder, pins); });
  if (!saved)
    co_return std::unexpected(CommandError::config_error("save trusted server: " + saved.error()));
  log::info(kTrustLogTarget, "Trusted server " + *host + " (pin saved)");
  co_return CommandResult<void>{};
}

// Removing a host that has no pin is not an error: the map is saved unchanged and only the log
// line tells the difference. The lock covers the save for the same reason as in trust_server.
asio::awaitable<CommandResult<void>> untrust_server(CommandContext ctx, std::string url) {
  CommandResult<std::string> host = url_host(url);
  if (!host)
    co_return std::unexpected(std::move(host.error()));
  auto state = co_await ctx.state->write();
  bool removed = state->pin_store->remove(*host);
  PinMap pins = state->pin_store->snapshot();
  auto folder = state->config_folder;
  auto saved = co_await ctx.run_blocking([&] { return save_pins(folder, pins); });
  if (!saved)
    co_return std::unexpected(CommandError::config_error("save trusted servers: " + saved.error()));
  log::info(kTrustLogTarget,
            "Untrusted server " + *host + " (removed=" + (removed ? "true" : "false") + ")");
  co_return CommandResult<void>{};
}

asio::awaitable<CommandResult<std::vector<TrustedServerEntry>>> list_trusted_servers(
    CommandContext ctx) {
  PinMap pins;
  {
    // The lock is needed only for the snapshot; the list is built from the copy after its release.
    auto state = co_await ctx.state->read();
    pins = state->pin_store->snapshot();
  }
  std::vector<TrustedServerEntry> out;
  for (const auto& [host, fingerprint] : pins)  // a std::map: ascending byte order
    out.push_back({host, fingerprint});
  co_return out;
}

}  // namespace

// The argument names are the keys a caller passes, listed in the order of each function's
// parameters after the context. In trust_server both are strings, so swapping them would still
// compile.
void register_trust_commands(CommandTable& table) {
  table.add("fetch_server_fingerprint", fetch_server_fingerprint, arg<std::string>("url"));
  table.add("trust_server", trust_server, arg<std::string>("url"), arg<std::string>("fingerprint"));
  table.add("untrust_server", untrust_server, arg<std::string>("url"));
  table.add("list_trusted_servers", list_trusted_servers);
}

}  // namespace quarvane::desktop
