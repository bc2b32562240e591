/*
 * Holds the connection policies as settings functions and turns them into clients. Each policy
 * starts from a default HttpClientSettings, so a field it does not set, such as https_only or
 * max_idle_reuse, keeps the struct's default. A failed build takes one of two paths: the shared
 * client hands the error to its caller, while the public and unverified clients go through
 * build_or_default and always yield a client.
 */
#include "desktop/net/http_clients.h"

#include "common/log.h"
#include "desktop/net/log_targets.h"

namespace quarvane::desktop {
namespace {

// The prefix and suffix frame the build error in the log record, as in "public client builder
// failed (" + error + ") - falling back to default client"; the caller gets no other sign that the
// fallback is in use.
HttpClient build_or_default(HttpClientSettings settings, std::string_view prefix,
                            std::string_view suffix) {
  std::expected<HttpClient, std::string> client = HttpClient::build(std::move(settings));
  if (client)
    return std::move(*client);
  log::error(kStateLogTarget, std::string(prefix) + client.error() + std::string(suffix));
  return HttpClient::library_default();
}

}  // namespace

HttpClientSettings shared_client_settings(std::shared_ptr<const PinStore> pin_store) {
  HttpClientSettings settings;
  settings.verifier = std::make_shared<PinnedVerifier>(std::move(pin_store));
  settings.use_system_proxy = false;
  settings.max_redirects = 0;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.total_timeout = std::chrono::seconds(120);
  return settings;
}

HttpClientSettings public_client_settings() {
  // The verifier stays null, which is what selects chain validation; setting one here would
  // replace that check.
  HttpClientSettings settings;
  settings.use_system_proxy = true;
  settings.max_redirects = 5;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.total_timeout = std::chrono::seconds(15);
  return settings;
}

HttpClientSettings public_download_client_settings() {
  HttpClientSettings settings = public_client_settings();
  // Overrides the 15 s taken over from the public settings, so it must come after the copy.
  settings.total_timeout = std::chrono::seconds(600);
  return settings;
}

HttpClientSettings unverified_client_settings() {
  HttpClientSettings settings;
  settings.verifier = std::make_shared<AcceptAnyVerifier>();
  settings.use_system_proxy = false;
  settings.max_redirects = 0;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.total_timeout = std::chrono::seconds(30);
  return settings;
}

std::expected<HttpClient, std::string> build_shared_http_client(
    std::shared_ptr<const PinStore> pin_store) {
  // shared_client_settings passes the pointer on unchecked, so a null store is stopped here,
  // before a verifier is made from it.
  if (!pin_store) {
    log::error(kStateLogTarget, "shared HTTP client cannot be built: no pin store");
    return std::unexpected("no pin store");
  }
  std::expected<HttpClient, std::string> client =
      HttpClient::build(shared_client_settings(std::move(pin_store)));
  if (!client) {
    log::error(kStateLogTarget, "shared HTTP client cannot be built (" + client.error() +
                                    ") - refusing to run without certificate pinning");
  }
  return client;
}

HttpClient build_public_http_client() {
  return build_or_default(public_client_settings(), "public client builder failed (",
                          ") - falling back to default client");
}

// The fallback is stricter than the client asked for: a self-signed server that AcceptAnyVerifier
// admits fails the default client's chain validation.
HttpClient build_unverified_client() {
  return build_or_default(unverified_client_settings(), "unverified client builder failed (",
                          ") - using default");
}

}  // namespace quarvane::desktop
