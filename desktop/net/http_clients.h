// The four HTTP clients of the desktop client, one per kind of peer:
//
//   shared server client  the version-control server; pin check over the
//                         shared pin store; no proxy; no redirects;
//                         10 s to connect, 120 s per request. Built once at
//                         start-up and never rebuilt: the pin check reads
//                         the live store, so trust changes apply to the next
//                         connection.
//   public client         public web hosts (update manifests); CA bundle of
//                         the system; system proxy; at most 5 redirects;
//                         10 s / 15 s.
//   public download       as the public client, 600 s per request.
//   unverified client     a server not yet trusted, only to read its
//                         self-description; accepts any certificate; no
//                         proxy; no redirects; 10 s / 30 s.
#ifndef QUARVANE_DESKTOP_NET_HTTP_CLIENTS_H_
#define QUARVANE_DESKTOP_NET_HTTP_CLIENTS_H_

#include <expected>
#include <memory>
#include <string>

#include "desktop/net/http_client.h"
#include "desktop/net/pin_check.h"

namespace quarvane::desktop {

// Fails, with an error-level log record, when the pinned client cannot be
// built. There is deliberately no fallback: a client without the pin check
// would talk to any server that answers.
std::expected<HttpClient, std::string> build_shared_http_client(
    std::shared_ptr<const PinStore> pin_store);

// These two never fail: when the configured client cannot be built they
// log an error and return HttpClient::library_default(), which still
// validates certificates against the CA bundle.
HttpClient build_public_http_client();
HttpClient build_unverified_client();

// The settings of each, for tests and for callers that adjust one.
HttpClientSettings shared_client_settings(std::shared_ptr<const PinStore> pin_store);
HttpClientSettings public_client_settings();
HttpClientSettings public_download_client_settings();
HttpClientSettings unverified_client_settings();

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_HTTP_CLIENTS_H_
