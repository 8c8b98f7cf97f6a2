#include "internal/http/curl_handle_pool.h"

#include <mutex>
#include <vector>

namespace glent::helpers::http_internal {

CurlHandlePool::~CurlHandlePool() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

CURL* CurlHandlePool::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void CurlHandlePool::Release(CURL* handle) {
  curl_easy_reset(handle);
  std::lock_guard lock(mu_);
  idle_.push_back(handle);
}

std::vector<CURL*> CurlHandlePool::IdleHandles() const {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace glent::helpers::http_internal
