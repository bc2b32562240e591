// What the copies of one HttpClient share of libcurl: the pool of open
// connections (with the DNS answers) and the transfer handles kept between
// sends. Both are safe to use from any thread; neither may be copied.
#ifndef QUARVANE_DESKTOP_NET_CURL_POOL_H_
#define QUARVANE_DESKTOP_NET_CURL_POOL_H_

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

namespace quarvane::desktop {

// The connection pool: a curl share of connections and DNS answers, each
// kind behind a mutex of its own.
class CurlConnectionPool {
 public:
  CurlConnectionPool();
  ~CurlConnectionPool();
  CurlConnectionPool(const CurlConnectionPool&) = delete;
  CurlConnectionPool& operator=(const CurlConnectionPool&) = delete;

  // Null when curl could not make the share.
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);
  std::mutex& mutex_for(curl_lock_data data);

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Transfer handles kept for the next send once one has ended, since a
// fresh handle costs a new internal poll set (a socket pair and its set-up)
// on every request. A handle is reset to the defaults when it comes back,
// so an idle one points at nothing of the request it carried; it keeps
// only what curl keeps across a reset, which here is nothing but the
// shared pool's connections. Bounded: past the widest burst the extras go.
class CurlHandleCache {
 public:
  CurlHandleCache() = default;
  ~CurlHandleCache();
  CurlHandleCache(const CurlHandleCache&) = delete;
  CurlHandleCache& operator=(const CurlHandleCache&) = delete;

  // A handle at the defaults; null when none can be made.
  CURL* take();
  // Resets `h` and keeps it, or cleans it up when enough are kept.
  void give_back(CURL* h);

 private:
  static constexpr std::size_t kKept = 64;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

// Hands a handle back to its cache: the deleter of a taken handle.
struct CurlHandleReturn {
  CurlHandleCache* cache;
  void operator()(CURL* curl) const { cache->give_back(curl); }
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_CURL_POOL_H_
