/*
 * Keeps a mutex-guarded stack of idle libcurl easy handles. Acquire pops the most recently
 * released handle or makes a fresh one outside the lock. Release clears the request-bound pointers
 * before pushing the handle back, and the destructor closes whatever is idle.
 */
#include "internal/http/curl_handle_pool.h"

#include <mutex>
#include <vector>

namespace glent::helpers::http_internal {
namespace {

// Points every option that may hold the address of a request's data at
// nothing; false when libcurl refused one.
bool ClearRequestPointers(CURL* handle) {
  bool ok = true;
  for (CURLoption option :
       {CURLOPT_ERRORBUFFER, CURLOPT_HTTPHEADER, CURLOPT_CONNECT_TO, CURLOPT_POSTFIELDS,
        CURLOPT_PREREQDATA, CURLOPT_XFERINFODATA, CURLOPT_SOCKOPTDATA, CURLOPT_HEADERDATA,
        CURLOPT_WRITEDATA, CURLOPT_PRIVATE}) {
    // Every option is tried even after one fails, because `&& ok` comes second and never
    // short-circuits the call.
    ok = curl_easy_setopt(handle, option, static_cast<void*>(nullptr)) == CURLE_OK && ok;
  }
  return ok;
}

}  // namespace

CurlHandlePool::~CurlHandlePool() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

CurlHandlePool::Lease CurlHandlePool::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return {handle, false};
    }
  }
  // curl_easy_init may give null; that null is passed on in the Lease for the caller to check.
  return {curl_easy_init(), true};
}

void CurlHandlePool::Release(CURL* handle) {
  if (!ClearRequestPointers(handle)) {
    curl_easy_cleanup(handle);
    return;
  }
  std::lock_guard lock(mu_);
  idle_.push_back(handle);
}

void CurlHandlePool::Discard(CURL* handle) { curl_easy_cleanup(handle); }

std::vector<CURL*> CurlHandlePool::IdleHandles() const {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace glent::helpers::http_internal
