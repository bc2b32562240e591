/*
 * Keeps the pin map, the poisoned flag and the load error behind one shared mutex: readers share
 * it, writers hold it alone. Reads return copies, which stay valid once the lock is released.
 * pin_of does not look at the flag, so a pin check has to ask poisoned() as well.
 */
#include "user_config/pin_store.h"

#include <mutex>

namespace quarvane::user_config {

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
    // Set while the write lock is still held, so no reader can see the map after a failed insert
    // with the flag still clear.
    poisoned_ = true;
    throw;
  }
}

bool PinStore::insert_if_absent(std::string host, std::string fingerprint) {
  std::unique_lock lock(mutex_);
  try {
    // try_emplace leaves an existing pin as it is, and `second` is then false.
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

std::optional<std::string> PinStore::load_error() const {
  std::shared_lock lock(mutex_);
  return load_error_;
}

void PinStore::set_load_error(std::string text) {
  std::unique_lock lock(mutex_);
  load_error_ = std::move(text);
}

}  // namespace quarvane::user_config
