/*
 * Reads a release manifest into an optional offer, fetches bytes over HTTPS with libcurl, and puts
 * a signed package in the place of the program file. These are separate steps that share no state:
 * the offer carries the url and signature that the fetch and the install need. During a fetch, a
 * Download on the stack links libcurl's write callback to the caller's observer. Failures come
 * back as text in std::expected, and an offer that is not newer is a success holding nothing.
 */
#include "desktop/shell/updater.h"

#include <sys/stat.h>

#include <array>
#include <charconv>

#include <curl/curl.h>

#include "common/atomic_file.h"
#include "desktop/shell/minisign.h"
#include "json/value.h"

namespace quarvane::desktop {

namespace {

std::optional<std::array<long, 3>> parse_version(std::string_view v) {
  if (v.starts_with('v'))
    v.remove_prefix(1);
  // Pre-release and build suffixes do not take part in the comparison.
  v = v.substr(0, v.find_first_of("-+"));
  std::array<long, 3> out{};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = i < 2 ? v.find('.') : v.size();
    if (dot == std::string_view::npos)
      return std::nullopt;
    std::string_view part = v.substr(0, dot);
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), out[i]);
    // from_chars stops at the first character that is no digit without an error, so "6x" is caught
    // only by comparing p with the end of the part.
    if (ec != std::errc() || p != part.data() + part.size() || part.empty())
      return std::nullopt;
    // After the last part dot + 1 is one past the size; the min keeps remove_prefix within the
    // view.
    v.remove_prefix(std::min(v.size(), dot + 1));
  }
  return out;
}

// The body and what the write callback needs to report it.
struct Download {
  CURL* curl = nullptr;
  const DownloadObserver* observer = nullptr;
  std::string body;
  bool started = false;
  long refused_status = 0;  // a reply outside 2xx, not taken
};

// Sets the flag even without an observer, as append_body uses it to check the status only on the
// first piece. libcurl gives -1 for an unannounced length, which becomes nullopt.
void report_started(Download& d) {
  d.started = true;
  if (d.observer == nullptr || !d.observer->started)
    return;
  curl_off_t length = -1;
  curl_easy_getinfo(d.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  d.observer->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                  : std::nullopt);
}

// Returning anything but size * n makes libcurl abort the transfer with a write error; both
// refusals here work by returning 0.
std::size_t append_body(char* data, std::size_t size, std::size_t n, void* out) {
  auto* d = static_cast<Download*>(out);
  if (!d->started) {
    // Redirect bodies never reach here; an error page must not count as
    // the release's bytes.
    long status = 0;
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      d->refused_status = status;
      return 0;
    }
    report_started(*d);
  }
  // Looks at what is already held, so the body may pass 512 MiB by one piece before the next is
  // refused.
  if (d->body.size() > 512u * 1024 * 1024)
    return 0;  // no release is that large
  d->body.append(data, size * n);
  if (d->observer != nullptr && d->observer->progress)
    d->observer->progress(size * n);
  return size * n;
}

}  // namespace

bool is_newer_version(std::string_view offered, std::string_view current) {
  auto a = parse_version(offered);
  auto b = parse_version(current);
  return a && b && *a > *b;
}

// The version is compared before the platforms are looked at, so a manifest that is not newer
// yields nothing even if it lacks this platform.
std::expected<std::optional<UpdateOffer>, std::string> parse_update_manifest(
    std::string_view manifest, std::string_view current_version) {
  json::JsonResult<json::JsonValue> doc = json::parse_json(manifest);
  if (!doc || !doc->is_object())
    return std::unexpected("Could not read the update manifest: not JSON");
  // A missing member and one that is not a string both read as empty, so the checks below need
  // only test for empty.
  auto text = [](const json::JsonValue& obj, std::string_view key) -> std::string {
    const json::JsonValue* member = obj.find(key);
    return member != nullptr && member->is_string() ? *member->as_string() : std::string();
  };
  std::string version = text(*doc, "version");
  if (version.empty())
    return std::unexpected("Could not read the update manifest: no version");
  if (!is_newer_version(version, current_version))
    return std::optional<UpdateOffer>();
  const json::JsonValue* platforms = doc->find("platforms");
  if (platforms == nullptr || !platforms->is_object()) {
    return std::unexpected("Could not read the update manifest: no platforms");
  }
  const json::JsonValue* platform = platforms->find(kUpdaterPlatform);
  if (platform == nullptr || !platform->is_object()) {
    return std::unexpected("The update offers no release for " + std::string(kUpdaterPlatform));
  }
  UpdateOffer offer;
  offer.current_version = current_version;
  offer.version = version;
  offer.date = text(*doc, "pub_date");
  offer.body = text(*doc, "notes");
  offer.url = text(*platform, "url");
  offer.signature = text(*platform, "signature");
  offer.raw_json = std::string(manifest);
  if (offer.url.empty() || offer.signature.empty()) {
    return std::unexpected(
        "Could not read the update manifest: the release has no url or signature");
  }
  return std::optional<UpdateOffer>(std::move(offer));
}

std::expected<std::string, std::string> fetch_https(const std::string& url,
                                                    const FetchOptions& options) {
  if (!url.starts_with("https://"))
    return std::unexpected("Updates are fetched over https only");
  CURL* curl = curl_easy_init();
  if (curl == nullptr)
    return std::unexpected("Cannot start an HTTP request");
  Download download{curl, options.observer, {}, false, 0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Limits the whole transfer, body included, not just the connection.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Keeps libcurl from using signals for timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  curl_blob trusted{const_cast<char*>(options.trusted_pem.data()), options.trusted_pem.size(),
                    CURL_BLOB_COPY};
  if (!options.trusted_pem.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &trusted);
    // Without this the system's certificate directory could still be consulted beside the given
    // PEM.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Must be read before the cleanup below frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // An empty body never calls the write callback: it still started.
  if (rc == CURLE_OK && !download.started && status >= 200 && status <= 299)
    report_started(download);
  curl_easy_cleanup(curl);
  // Comes before the rc check: a refused page also leaves rc as a write error, and the status says
  // more.
  if (download.refused_status != 0)
    return std::unexpected("HTTP status " + std::to_string(download.refused_status));
  if (rc != CURLE_OK)
    return std::unexpected(std::string(curl_easy_strerror(rc)));
  // Reached by an error reply with an empty body, which never ran append_body and so left
  // refused_status at 0.
  if (status < 200 || status > 299)
    return std::unexpected("HTTP status " + std::to_string(status));
  // The body is a member, so without the explicit move it would be copied.
  return std::move(download.body);
}

std::expected<std::string, std::string> fetch_https(const std::string& url,
                                                    std::chrono::milliseconds timeout) {
  FetchOptions options;
  options.timeout = timeout;
  return fetch_https(url, options);
}

// An unknown length is sent as a JSON null, so the contentLength key is present either way.
std::string download_started_message(std::optional<std::uint64_t> content_length) {
  json::JsonValue length = content_length ? json::JsonValue(*content_length) : json::JsonValue();
  return json::to_json(json::JsonValue::object(
      {{"event", "Started"}, {"data", json::JsonValue::object({{"contentLength", length}})}}));
}

std::string download_progress_message(std::size_t chunk_length) {
  return json::to_json(json::JsonValue::object(
      {{"event", "Progress"}, {"data", json::JsonValue::object({{"chunkLength", chunk_length}})}}));
}

std::string download_finished_message() {
  return R"({"event":"Finished"})";
}

// The signature is checked over the bytes in memory before the file system is touched, so a
// refused package is never written out.
std::expected<void, std::string> install_update(std::string_view package,
                                                std::string_view signature,
                                                std::string_view public_key,
                                                const std::filesystem::path& target) {
  if (auto verified = verify_minisign(package, signature, public_key); !verified) {
    return std::unexpected("Update refused: " + verified.error());
  }
  auto written = common::replace_file_atomic(target, package, common::default_temp_name(target));
  if (!written)
    return std::unexpected("Could not install the update: " + written.error().message());
  ::chmod(target.c_str(), 0755);
  return {};
}

}  // namespace quarvane::desktop
