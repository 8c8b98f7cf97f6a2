// The update target: decoding (both builds) and the lookup against the
// loopback agent API and the osqueryd stand-in (host).
#include "internal/update/update.h"

#include <gtest/gtest.h>

#include <string>

namespace glent::update {
namespace {

// The cases cover field names in any letter case ("REGION", "Target"), the last of two duplicates
// winning ("2"), null leaving a field empty, and unknown members of any shape being ignored. They
// also show a region value that must match exactly ("EU" is refused), a nested object reported
// only by its kind, and a top-level array refused outright.
TEST(DecodeTargetTest, Cases) {
  struct Case {
    const char* body;
    const char* region;   // expected on success
    const char* version;  // expected on success
    const char* error;    // expected error, or null
  } cases[] = {
      {R"({"region":"eu","target":"2.13.1"})", "eu", "2.13.1", nullptr},
      {R"({"region":"aus","target":"3.0","channel":"beta","x":[1,{"y":2}]})", "aus", "3.0",
       nullptr},
      {R"({"REGION":"us","Target":"1.2"})", "us", "1.2", nullptr},
      {R"({"target":"1","target":"2"})", "", "2", nullptr},
      {R"({"target":null,"region":null})", "", "", nullptr},
      {R"({})", "", "", nullptr},
      {R"({"region":"mars","target":"1"})", nullptr, nullptr, "invalid region: mars"},
      {R"({"region":"EU"})", nullptr, nullptr, "invalid region: EU"},
      {R"({"target":5})", nullptr, nullptr,
       "json: cannot unmarshal number 5 into field Target.target of type string"},
      {R"({"target":{"v":1},"region":"eu"})", nullptr, nullptr,
       "json: cannot unmarshal object into field Target.target of type string"},
      // A number beyond a double's range where nobody reads it is no error.
      {R"({"served":1e400,"target":"2.0"})", "", "2.0", nullptr},
      {R"([{"target":"1"}])", nullptr, nullptr,
       "json: cannot unmarshal array into a value of type Target"},
  };
  // A case with an error must fail with exactly that message; any other case must succeed and give
  // a record.
  for (const Case& c : cases) {
    Result<std::optional<Target>> r = DecodeTarget(c.body);
    if (c.error != nullptr) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message(), c.error) << c.body;
      continue;
    }
    ASSERT_TRUE(r) << c.body << ": " << r.error().message();
    ASSERT_TRUE(*r) << c.body;
    EXPECT_EQ((*r)->region.String(), c.region) << c.body;
    EXPECT_EQ((*r)->version, c.version) << c.body;
  }
}

TEST(DecodeTargetTest, NullGivesNoRecordAndNoError) {
  // White space around the literal is allowed; the answer is success with no record.
  for (const char* body : {"null", "  null\n"}) {
    Result<std::optional<Target>> r = DecodeTarget(body);
    ASSERT_TRUE(r) << body;
    EXPECT_FALSE(*r) << body;
  }
}

// The bodies refused are: text that is not JSON, an empty body, two values, a leading byte-order
// mark, 70 nested levels (beyond the limit of 64), an object followed by a NUL and further bytes,
// and a body larger than kMaxBodyBytes.
TEST(DecodeTargetTest, RefusesWhatIsNotOneJsonValue) {
  for (std::string body :
       {std::string("<html>503</html>"), std::string(""), std::string("{} {}"),
        std::string("\xEF\xBB\xBF{}"), std::string(70, '[') + std::string(70, ']'),
        std::string("{\"target\":\"1\"}\0junk", 18),
        "{\"target\":\"" + std::string(1000001, 'x') + "\"}"}) {
    // Only failure is checked here, not the message.
    EXPECT_FALSE(DecodeTarget(body)) << body.substr(0, 40);
  }
}

}  // namespace
}  // namespace glent::update
