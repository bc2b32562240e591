/*
 * Turns a project's engine association into a version string, fetches the plugin manifest as JSON
 * and downloads an archive that must match its published digest. The two network calls run alike:
 * plugin_client builds a client limited to https, get_limited collects a size-capped body, and the
 * caller then tests status, size and body errors in that order before using the bytes. The archive
 * is held whole in memory and handed out only after its SHA-256 has been compared.
 */
#include "desktop/plugin_updater/plugin_download.h"

#include <fmt/format.h>

#include "common/log.h"
#include "common/sha256.h"
#include "desktop/api/api_error_map.h"
#include "desktop/net/http_client.h"
#include "desktop/net/http_clients.h"
#include "desktop/net/log_targets.h"
#include "desktop/unreal/engine_install.h"
#include "json/json.h"

namespace quarvane::desktop {

namespace {

// Appended to download_base as it stands, slash included, so a base that ends in a slash would
// give two in a row.
constexpr std::string_view kManifestPath = "/downloads/plugin-ue/latest.json";

// The result points into `text`, so it must not outlive it. For " 5.4\n" the first and last kept
// positions are 1 and 3, which gives 3 characters.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(kSpace);
  // Text that is empty or all whitespace has no first character to cut at.
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Works on ASCII alone and ignores the locale; other bytes come back unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The public clients' settings, held to https and to the configured
// authorities. A client that cannot be built is not replaced by the
// library's default one: that one would follow a redirect to plain http.
std::expected<HttpClient, std::string> plugin_client(const PluginUpdaterSettings& settings,
                                                     HttpClientSettings base,
                                                     std::string_view record) {
  // Set after the shared public settings are passed in, so these two values win whatever `base`
  // held.
  base.https_only = true;
  base.ca_file = settings.ca_file;
  std::expected<HttpClient, std::string> client = HttpClient::build(std::move(base));
  if (!client)
    log::error(kStateLogTarget, fmt::format("{} builder failed ({}) - no plugin request is sent",
                                            record, client.error()));
  return client;
}

// A GET whose body is kept only for a 2xx status and only up to `limit`
// bytes; a longer one fails as a body error.
struct LimitedGet {
  HttpResponse response;
  bool too_large = false;
};

std::expected<LimitedGet, HttpError> get_limited(const HttpClient& client, std::string url,
                                                 std::uint64_t limit) {
  // The sink below writes to `out` and `body` by reference, so it must not run after this function
  // returns.
  LimitedGet out;
  std::string body;
  HttpRequest request;
  request.url = std::move(url);
  request.sink_every_status = true;
  request.body_sink = [&](std::string_view piece, const HttpResponse& head) {
    if (head.status < 200 || head.status > 299)
      return true;  // the body of a refusal is not read
    // Tested before appending, so `body` never exceeds the limit, while a body of exactly `limit`
    // bytes passes. With a limit of 10 and 8 bytes held, a piece of 3 would make 11 and is dropped
    // whole.
    if (body.size() + piece.size() > limit) {
      out.too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  std::expected<HttpResponse, HttpError> sent = client.send(request);
  if (!sent)
    return std::unexpected(std::move(sent.error()));
  // A redirect that was not followed (to plain http, or one too many) is no
  // answer of the endpoint's but a refused request.
  if (sent->status >= 300 && sent->status <= 399 && sent->body_error)
    return std::unexpected(std::move(*sent->body_error));
  // The bytes were gathered by the sink, so they are put into the response here for the callers.
  out.response = std::move(*sent);
  out.response.body = std::move(body);
  return out;
}

}  // namespace

std::optional<std::string> resolve_plugin_ue_version(std::string_view association,
                                                     const std::string& engine_path) {
  // A blank or braced association falls through to the engine path; a version in the association
  // wins without touching the disk.
  std::string_view a = trim(association);
  if (!a.empty() && !a.starts_with('{')) {
    std::size_t dot = a.find('.');
    if (dot == std::string_view::npos)
      return std::string(a);
    // For "5.4.1" the dots are at 1 and 3, so three characters remain: "5.4". With "5.4" there is
    // no second dot and the whole text is kept.
    std::size_t second = a.find('.', dot + 1);
    return std::string(a.substr(0, second));
  }
  if (!trim(engine_path).empty())
    return read_engine_version(std::filesystem::path(engine_path));
  return std::nullopt;
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

CommandResult<records::PluginManifest> fetch_plugin_manifest(
    const PluginUpdaterSettings& settings) {
  // Transport and size failures become network errors, a status outside 2xx a server error, and
  // undecodable JSON an invalid response.
  std::expected<HttpClient, std::string> client =
      plugin_client(settings, public_client_settings(), "public client");
  if (!client)
    return std::unexpected(CommandError::network_error("fetch plugin manifest: " + client.error()));
  std::expected<LimitedGet, HttpError> got = get_limited(
      *client, settings.download_base + std::string(kManifestPath), settings.max_manifest_bytes);
  if (!got)
    return std::unexpected(
        CommandError::network_error("fetch plugin manifest: " + got.error().full_text()));
  const HttpResponse& response = got->response;
  if (response.status < 200 || response.status > 299)
    return std::unexpected(
        CommandError::server_error("plugin manifest HTTP " + status_text(response.status)));
  // Tested before body_error, so an oversized body is reported with its limit rather than as a
  // broken transfer.
  if (got->too_large)
    return std::unexpected(CommandError::network_error(
        fmt::format("read plugin manifest body: the manifest is larger than {} bytes",
                    settings.max_manifest_bytes)));
  if (response.body_error)
    return std::unexpected(CommandError::network_error("read plugin manifest body: " +
                                                       response.body_error->full_text()));
  std::string text = utf8_lossy(response.body);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // `view` refers to `text`, which must stay alive and unchanged until decoding is done. A leading
  // byte-order mark is cut off because it is not part of the JSON.
  std::string_view view = text;
  if (view.starts_with(kBom))
    view.remove_prefix(kBom.size());
  auto manifest = json::decode_json<records::PluginManifest>(view);
  if (!manifest)
    return std::unexpected(
        CommandError::invalid_response("parse plugin manifest: " + manifest.error().text()));
  return std::move(*manifest);
}

CommandResult<std::string> download_plugin_zip(const PluginUpdaterSettings& settings,
                                               const records::PluginBuild& build) {
  std::expected<HttpClient, std::string> client =
      plugin_client(settings, public_download_client_settings(), "public download client");
  if (!client)
    return std::unexpected(CommandError::network_error("download plugin zip: " + client.error()));
  std::expected<LimitedGet, HttpError> got =
      get_limited(*client, build.url, settings.max_archive_bytes);
  if (!got)
    return std::unexpected(
        CommandError::network_error("download plugin zip: " + got.error().full_text()));
  // Not const, unlike in the manifest fetch, because the body is moved out at the end.
  HttpResponse& response = got->response;
  if (response.status < 200 || response.status > 299)
    return std::unexpected(
        CommandError::server_error("plugin zip HTTP " + status_text(response.status)));
  if (got->too_large)
    return std::unexpected(CommandError::network_error(fmt::format(
        "read plugin zip body: the archive is larger than {} bytes", settings.max_archive_bytes)));
  if (response.body_error)
    return std::unexpected(
        CommandError::network_error("read plugin zip body: " + response.body_error->full_text()));
  std::string digest = common::sha256_hex(std::string_view(response.body));
  // Whitespace and letter case in the manifest's digest do not matter, but a shortened digest
  // fails on length. The message quotes the manifest's text untrimmed.
  if (!same_digest(trim(build.sha256), digest))
    return std::unexpected(CommandError::invalid_response(
        fmt::format("plugin zip SHA-256 mismatch (expected {}, got {})", build.sha256, digest)));
  // Moved because the archive may be as large as max_archive_bytes.
  return std::move(response.body);
}

}  // namespace quarvane::desktop
