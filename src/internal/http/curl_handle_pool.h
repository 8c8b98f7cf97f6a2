// libcurl easy handles of one client, one per request in flight; finished
// handles wait for the next request. Host only.
#ifndef GLENT_INTERNAL_HTTP_CURL_HANDLE_POOL_H_
#define GLENT_INTERNAL_HTTP_CURL_HANDLE_POOL_H_

#include <curl/curl.h>

#include <mutex>
#include <vector>

namespace glent::helpers::http_internal {

class CurlHandlePool {
 public:
  CurlHandlePool() = default;
  ~CurlHandlePool();
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // An idle handle, or a new one; null when libcurl cannot make one. The
  // handle has libcurl's default options.
  CURL* Acquire();
  // Takes a handle back. It is reset first: a finished request's options
  // point at its error buffer, header lists and callback data, all of which
  // die with the request, and an idle handle must hold no such pointer.
  void Release(CURL* handle);

  // The idle handles, for tests.
  std::vector<CURL*> IdleHandles() const;

 private:
  mutable std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_CURL_HANDLE_POOL_H_
