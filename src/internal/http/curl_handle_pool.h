// libcurl easy handles of one client, one per request in flight; finished
// handles wait for the next request. Host only.
//
// A handle keeps its options between requests: the ones that are the same
// for every request of the client (protocol, TLS, callbacks) are set once,
// when Acquire says the handle is new. What belongs to one request is set
// by each request, and Release clears every option that points at a
// request's data, so an idle handle points at nothing that has died.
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

  struct Lease {
    CURL* handle = nullptr;  // null when libcurl cannot make one
    // True for a handle just made, with libcurl's default options.
    bool fresh = false;
  };
  // An idle handle, or a new one.
  Lease Acquire();
  // Takes a handle back after its request. Every option that points at a
  // request's data (the error buffer, header lists, the body to send,
  // callback data, the private pointer) is cleared first; a handle on which
  // that fails is closed instead.
  void Release(CURL* handle);
  // Closes a handle whose options could not be set as the client needs.
  void Discard(CURL* handle);

  // The idle handles, for tests.
  std::vector<CURL*> IdleHandles() const;

 private:
  mutable std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_CURL_HANDLE_POOL_H_
