// Option setting of the host backend: an option that libcurl refuses (one
// that a libcurl older than the client does not know) must stop the
// request, not pass unseen.
#include "internal/http/curl_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/http/transport.h"

namespace glent::helpers::http_internal {
namespace {

using ::testing::HasSubstr;

TEST(CurlOptionsTest, TheFirstRefusedOptionIsReported) {
  ASSERT_TRUE(LoadNetworkLibraries().has_value());
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  CurlOptions options(handle);
  GLENT_CURL_SET(options, CURLOPT_NOSIGNAL, 1L);
  EXPECT_TRUE(options.status().has_value());

  // A number that no libcurl knows stands for an option newer than the
  // libcurl at hand.
  options.Set(static_cast<CURLoption>(9999), "CURLOPT_FROM_THE_FUTURE", 1L);
  GLENT_CURL_SET(options, CURLOPT_HTTP_VERSION, 999L);  // refused as well
  Status status = options.status();
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), HasSubstr("libcurl refused CURLOPT_FROM_THE_FUTURE: "));
  curl_easy_cleanup(handle);
}

}  // namespace
}  // namespace glent::helpers::http_internal
