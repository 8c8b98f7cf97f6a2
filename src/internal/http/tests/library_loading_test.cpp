// On the host, libcurl and OpenSSL come into a process only with its first
// client: a program that never makes one (enrollui --version, agentsvc
// before any telemetry) does not pay for mapping them at start. A program
// of its own, so that no earlier test has made a client already.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/http/http.h"
#include "internal/http/http_testing.h"

namespace glent::helpers {
namespace {

std::string Maps() {
  std::ifstream in("/proc/self/maps");
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(HttpLibraryLoadingTest, LibcurlAndOpenSslArriveWithTheFirstClient) {
  std::string maps = Maps();
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libcurl"), std::string::npos);
  EXPECT_EQ(maps.find("libssl"), std::string::npos);

  Result<std::unique_ptr<HttpClient>> client = MakeClient("", /*pin=*/false);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  maps = Maps();
  EXPECT_NE(maps.find("libcurl"), std::string::npos);
  EXPECT_NE(maps.find("libssl"), std::string::npos);
}

// A libcurl whose scope lacks a function the client calls (one built
// without OpenSSL, say) is refused when the client is made, naming the
// library and the function, instead of ending the process at the first
// call. In a fresh process of its own (the loading happens once).
TEST(HttpLibraryLoadingDeathTest, AMissingFunctionIsReportedWhenTheClientIsMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::RequireTlsLibraryFunction("glent_no_such_function");
        Result<std::unique_ptr<HttpClient>> client = MakeClient("", /*pin=*/false);
        std::fprintf(stderr, "%s\n", client ? "made" : client.error().message().c_str());
        std::_Exit(client ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "cannot load libcurl[^:]*: no glent_no_such_function in it");
}

}  // namespace
}  // namespace glent::helpers
