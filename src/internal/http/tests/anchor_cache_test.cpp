// The host backend's cache of decoded bundle certificates.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "internal/http/http_testing.h"
#include "internal/http/pem.h"
#include "internal/http/tests/test_server.h"
#include "internal/http/transport.h"

namespace glent::helpers::http_internal {
namespace {

// The cache's bound (transport_posix.cpp).
constexpr std::size_t kCacheBound = 4 * 1024 * 1024;

// Every distinct certificate a process meets is kept decoded, so a process
// that reads many bundles (or one that changes often) must not keep them
// all: the cache stays within its bound.
TEST(AnchorCacheTest, KeepsNoMoreThanItsBound) {
  ASSERT_TRUE(LoadNetworkLibraries().has_value());
  const std::string ca = CertificateBlocks(http_test::Servers().ca_pem).at(0);
  // The serial number follows the version field, [0] { INTEGER 2 }: its
  // last bytes make each copy a certificate of its own that still decodes.
  const std::size_t version = ca.find(std::string("\xA0\x03\x02\x01\x02\x02", 6));
  ASSERT_NE(version, std::string::npos);
  const std::size_t serial_length = static_cast<unsigned char>(ca[version + 6]);
  ASSERT_GE(serial_length, 4u);
  const std::size_t serial_end = version + 7 + serial_length;

  const std::size_t copies = kCacheBound / ca.size() + 64;
  for (std::size_t i = 0; i < copies; ++i) {
    std::string der = ca;
    der[serial_end - 1] = static_cast<char>(i & 0xff);
    der[serial_end - 2] = static_cast<char>((i >> 8) & 0xff);
    der[serial_end - 3] = static_cast<char>((i >> 16) & 0x7f);
    ASSERT_TRUE(IsX509Certificate(der)) << "copy " << i;
  }
  EXPECT_GT(testing::CachedAnchorBytes(), 0u);
  EXPECT_LE(testing::CachedAnchorBytes(), kCacheBound);
}

}  // namespace
}  // namespace glent::helpers::http_internal
