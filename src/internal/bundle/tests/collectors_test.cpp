// The collectors' pure parts: which osquery logs may be read, the
// certificate reader, the HTTP date.
#include "internal/bundle/collectors.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/bundle/time_text.h"
#include "internal/bundle/x509_fields.h"
#include "internal/http/pem.h"

namespace glent::bundle {
namespace {

using namespace std::chrono;

TEST(CollectorsTest, OnlyOsquerysStatusLogsAreRead) {
  const struct {
    const char* name;
    bool status_log;
  } cases[] = {
      {"osqueryd.INFO", true},
      {"osqueryd.WARNING", true},
      {"osqueryd.ERROR.20241201-010203.42", true},
      {"OSQUERYD.info.20241201-010203.42", true},
      {"osqueryd.results.log", false},
      {"osqueryd.snapshots.log", false},
      // A name with a level in it still names query results.
      {"osqueryd.results.INFO", false},
      {"osqueryd.snapshots.ERROR.1", false},
      {"osqueryd.information", false},
      {"other.INFO", false},
      {"osquery.db", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOsqueryStatusLog(c.name), c.status_log) << c.name;
}

// A certificate made by openssl req -x509 (subject and issuer CN=Glent Test
// Root, O=Glent, C=DE; EC P-256).
constexpr const char* kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBwjCCAWmgAwIBAgIUD3hpGHnp4xopWMooNHFi35a4ayYwCgYIKoZIzj0EAwIw
NzEYMBYGA1UEAwwPR2xlbnQgVGVzdCBSb290MQ4wDAYDVQQKDAVHbGVudDELMAkG
A1UEBhMCREUwHhcNMjYxMjE4MDU0MzQxWhcNMzYxMjE1MDU0MzQxWjA3MRgwFgYD
VQQDDA9HbGVudCBUZXN0IFJvb3QxDjAMBgNVBAoMBUdsZW50MQswCQYDVQQGEwJE
RTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABBcrL3tGjyXqBhhGsa4tMJDcSNU6
Gfh1C+ZMer+HLDVr1D1YKuD4MCpfV7iBQRK4thafHw1CttJRDy7vlT8/fEWjUzBR
MB0GA1UdDgQWBBSxRHP+s66eNl4lYyFcKwhpTU2uZDAfBgNVHSMEGDAWgBSxRHP+
s66eNl4lYyFcKwhpTU2uZDAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0cA
MEQCIASfdJiL3caEG1B/VObnUqNKxrHPvCwQYWiKxCccR/tuAiAUqHaxRubkLLll
z6EZwHEYxE/Dx5HyK6c0YXcdYUCBkw==
-----END CERTIFICATE-----
)";

TEST(CollectorsTest, CertificateFields) {
  const std::vector<std::string> der = helpers::http_internal::CertificateBlocks(kCertificate);
  ASSERT_EQ(der.size(), 1u);
  Result<CertificateFields> fields = ReadCertificateFields(der[0]);
  ASSERT_TRUE(fields) << fields.error().message();
  EXPECT_EQ(fields->subject, "CN=Glent Test Root, O=Glent, C=DE");
  EXPECT_EQ(fields->issuer, fields->subject);
  EXPECT_EQ(fields->not_before, "2026-12-18T05:43:41Z");
  EXPECT_EQ(fields->not_after, "2036-12-15T05:43:41Z");
  EXPECT_EQ(fields->serial, "0f78691879e9e31a2958ca28347162df96b86b26");
  // Every cut of it is refused, never read past its end.
  for (std::size_t n = 0; n < der[0].size(); ++n) {
    EXPECT_FALSE(ReadCertificateFields(std::string_view(der[0]).substr(0, n))) << n;
  }
}

TEST(CollectorsTest, HttpDates) {
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"),
            sys_days{year{1994} / 11 / 6} + 8h + 49min + 37s);
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad)) << bad;
  }
  EXPECT_EQ(FormatUtc(sys_days{year{2024} / 1 / 2} + 3h + 4min + 5s), "2024-01-02T03:04:05Z");
}

}  // namespace
}  // namespace glent::bundle
