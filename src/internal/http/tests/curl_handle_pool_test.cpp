// The libcurl handle pool of the host backend.
#include "internal/http/curl_handle_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace glent::helpers::http_internal {
namespace {

// A finished request's handle must not keep pointers into the request's
// dead state while it waits in the pool, and it is used again as it is.
TEST(CurlHandlePoolTest, IdleHandlesHoldNothingOfTheLastRequest) {
  CurlHandlePool pool;
  const CurlHandlePool::Lease lease = pool.Acquire();
  CURL* const handle = lease.handle;
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(lease.fresh);
  char error_text[CURL_ERROR_SIZE] = {};
  int callback_data = 0;
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_PRIVATE, &callback_data);
  pool.Release(handle);

  const std::vector<CURL*> idle = pool.IdleHandles();
  ASSERT_EQ(idle.size(), 1u);
  char* left = nullptr;
  ASSERT_EQ(curl_easy_getinfo(idle[0], CURLINFO_PRIVATE, &left), CURLE_OK);
  EXPECT_EQ(left, nullptr) << "the idle handle still points at the last request's data";

  const CurlHandlePool::Lease again = pool.Acquire();
  EXPECT_EQ(again.handle, handle);
  EXPECT_FALSE(again.fresh);
  // A failing transfer writes its reason to the error buffer, if the handle
  // still had one.
  curl_easy_setopt(handle, CURLOPT_URL, "nosuchscheme://x/");
  EXPECT_NE(curl_easy_perform(handle), CURLE_OK);
  EXPECT_STREQ(error_text, "") << "the old error buffer was written";
  pool.Release(handle);
}

}  // namespace
}  // namespace glent::helpers::http_internal
