// On the host, libcurl and OpenSSL come into a process only with its first
// client: a program that never makes one (enrollui --version, agentsvc
// before any telemetry) does not pay for mapping them at start. A program
// of its own, so that no earlier test has made a client already.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "internal/http/http.h"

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

}  // namespace
}  // namespace glent::helpers
