/*
 * Lets transfers on different threads share libcurl state. curl calls the pool's lock and unlock
 * around its use of shared data, while the handle cache guards its idle list with one mutex. A
 * handle leaves through take() and returns through give_back().
 */
#include "desktop/net/curl_pool.h"

namespace quarvane::desktop {

CurlConnectionPool::CurlConnectionPool() : share_(curl_share_init()) {
  if (share_ == nullptr)
    return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
  // curl passes this pointer back as `user`, so the pool must keep its address while the share
  // lives.
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

CurlConnectionPool::~CurlConnectionPool() {
  if (share_ != nullptr)
    curl_share_cleanup(share_);
}

void CurlConnectionPool::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CurlConnectionPool*>(user)->mutex_for(data).lock();
}

void CurlConnectionPool::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<CurlConnectionPool*>(user)->mutex_for(data).unlock();
}

std::mutex& CurlConnectionPool::mutex_for(curl_lock_data data) {
  return mutexes_[static_cast<std::size_t>(data) % mutexes_.size()];
}

CurlHandleCache::~CurlHandleCache() {
  for (CURL* h : idle_)
    curl_easy_cleanup(h);
}

CURL* CurlHandleCache::take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      CURL* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  // Made after the lock is released, so other threads need not wait for curl's set-up.
  return curl_easy_init();
}

void CurlHandleCache::give_back(CURL* h) {
  curl_easy_reset(h);
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kKept) {
      idle_.push_back(h);
      return;
    }
  }
  curl_easy_cleanup(h);
}

}  // namespace quarvane::desktop
