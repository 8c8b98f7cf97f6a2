// The "/doctor" answer's field table; the reading rules themselves are the
// shared record reader's (helpers/tests/json_record_test.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/cli/checkups_internal.h"

namespace glent::cli {
namespace {

TEST(DecodeEndpointMetadataTest, FieldTable) {
  // Keys match regardless of case here ("DOMAINNAME" fills DomainName), and keys outside the table
  // do not stop the decode, even a nested object or a number too large for a double.
  Result<std::optional<endpointMetadata>> r = decodeEndpointMetadata(
      R"({"isEnrolled":true,"DOMAINNAME":"d.org","cloudProviderId":"i-1","userEmail":"u@d.org",)"
      R"("served":1e400,"other":{"isEnrolled":false}})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(*r);
  EXPECT_TRUE((*r)->IsEnrolled);
  EXPECT_EQ((*r)->DomainName, "d.org");
  EXPECT_EQ((*r)->CloudProviderID, "i-1");
  EXPECT_EQ((*r)->UserEmail, "u@d.org");

  // A JSON null decodes successfully to an empty optional rather than to an error.
  r = decodeEndpointMetadata("null");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);

  // The last body is built with an explicit length of 24 so the NUL and the junk after it stay in
  // the string; the object's closing brace sits at offset 18, so the NUL is at offset 19.
  struct Case {
    std::string body;
    std::string error;
  } failures[] = {
      {R"({"isEnrolled":"yes"})",
       "json: cannot unmarshal string into field endpointMetadata.isEnrolled of type bool"},
      {R"({"userEmail":false})",
       "json: cannot unmarshal bool into field endpointMetadata.userEmail of type string"},
      {R"(["x"])", "json: cannot unmarshal array into a value of type endpointMetadata"},
      {std::string("{\"isEnrolled\":true}\0junk", 24), "invalid character '\\x00' at offset 19"},
  };
  for (const Case& c : failures) {
    r = decodeEndpointMetadata(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace glent::cli
