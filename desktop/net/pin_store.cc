#include "desktop/net/pin_store.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/hex.h"
#include "common/sha256.h"

namespace quarvane::desktop {

std::optional<std::string> PinStore::pin_of(std::string_view host) const {
  std::shared_lock lock(mutex_);
  auto it = pins_.find(std::string(host));
  if (it == pins_.end())
    return std::nullopt;
  return it->second;
}

void PinStore::insert(std::string host, std::string fingerprint) {
  std::unique_lock lock(mutex_);
  try {
    pins_.insert_or_assign(std::move(host), std::move(fingerprint));
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

bool PinStore::insert_if_absent(std::string host, std::string fingerprint) {
  std::unique_lock lock(mutex_);
  try {
    return pins_.try_emplace(std::move(host), std::move(fingerprint)).second;
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

bool PinStore::remove(std::string_view host) {
  std::unique_lock lock(mutex_);
  return pins_.erase(std::string(host)) > 0;
}

PinMap PinStore::snapshot() const {
  std::shared_lock lock(mutex_);
  return pins_;
}

bool PinStore::poisoned() const {
  std::shared_lock lock(mutex_);
  return poisoned_;
}

void PinStore::mark_poisoned() {
  std::unique_lock lock(mutex_);
  poisoned_ = true;
}

std::string PinFailure::message() const {
  switch (kind) {
    case Kind::kNoPin:
      return "quarvane-pinning: NO_PIN host=" + host;
    case Kind::kFingerprintMismatch:
      return "quarvane-pinning: FINGERPRINT_MISMATCH host=" + host + " expected=" + expected +
             " got=" + got;
    case Kind::kPoisoned:
      return "pin store poisoned";
  }
  return "pin store poisoned";
}

std::string certificate_fingerprint(std::span<const std::uint8_t> der) {
  common::Sha256Digest digest = common::sha256(der);
  return common::to_hex_joined(digest, ':');
}

bool fingerprints_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::optional<PinFailure> verify_server_pin(const PinStore& store, std::string_view host,
                                            std::span<const std::uint8_t> der) {
  if (store.poisoned())
    return PinFailure{PinFailure::Kind::kPoisoned, std::string(host), {}, {}};
  std::optional<std::string> pin = store.pin_of(host);
  if (!pin)
    return PinFailure{PinFailure::Kind::kNoPin, std::string(host), {}, {}};
  std::string got = certificate_fingerprint(der);
  if (fingerprints_equal(got, *pin))
    return std::nullopt;
  return PinFailure{PinFailure::Kind::kFingerprintMismatch, std::string(host), std::move(*pin),
                    std::move(got)};
}

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::optional<std::string> canonical_ipv6(std::string_view inner) {
  // A zone ("%25eth0") names an interface of this machine only; such an
  // address cannot be pinned meaningfully.
  if (inner.find('%') != std::string_view::npos)
    return std::nullopt;
  in6_addr addr{};
  if (inet_pton(AF_INET6, std::string(inner).c_str(), &addr) != 1)
    return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &addr, text, sizeof text) == nullptr)
    return std::nullopt;
  return "[" + std::string(text) + "]";
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::optional<std::string> canonical_host(std::string_view host) {
  if (host.empty())
    return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']')
      return std::nullopt;
    return canonical_ipv6(host.substr(1, host.size() - 2));
  }
  if (host.find(':') != std::string_view::npos)
    return canonical_ipv6(host);
  // Everything else goes through the URL parser, which writes IPv4 addresses
  // in dotted decimal and international names in their ASCII form.
  std::optional<std::string> parsed = host_of_url("https://" + std::string(host) + "/");
  return parsed;
}

std::optional<std::string> host_of_url(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle)
    return std::nullopt;
  std::string text(url);
  // Only a URL with a scheme counts: "host:8443" is no URL of a server.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  CURLUcode rc = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  if (rc != CURLUE_OK || host == nullptr)
    return std::nullopt;
  std::string result = ascii_lower(host);
  curl_free(host);
  if (result.empty())
    return std::nullopt;
  if (result.front() == '[') {
    std::string_view inner(result);
    return canonical_ipv6(inner.substr(1, inner.size() - 2));
  }
  return result;
}

}  // namespace quarvane::desktop
