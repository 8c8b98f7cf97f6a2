// The libcurl handle pool of the host backend.
#include "internal/http/curl_handle_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace glent::helpers::http_internal {
namespace {

// A finished request's handle must not keep pointers into the request's
// dead state while it waits in the pool.
TEST(CurlHandlePoolTest, IdleHandlesHoldNothingOfTheLastRequest) {
  CurlHandlePool pool;
  CURL* handle = pool.Acquire();
  ASSERT_NE(handle, nullptr);
  {
    char error_text[CURL_ERROR_SIZE] = {};
    int callback_data = 0;
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, &callback_data);
    pool.Release(handle);
  }
  const std::vector<CURL*> idle = pool.IdleHandles();
  ASSERT_EQ(idle.size(), 1u);
  char* left = nullptr;
  ASSERT_EQ(curl_easy_getinfo(idle[0], CURLINFO_PRIVATE, &left), CURLE_OK);
  EXPECT_EQ(left, nullptr) << "the idle handle still points at the last request's data";

  // The handle is used again, not replaced.
  EXPECT_EQ(pool.Acquire(), handle);
  pool.Release(handle);
}

}  // namespace
}  // namespace glent::helpers::http_internal
