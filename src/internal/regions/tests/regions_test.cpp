/*
 * Tests FromString's exact acceptance of four texts, the subdomain prefix and agent API host each
 * region gives, the web application address, and UnmarshalJSON across valid texts, invalid texts
 * and other kinds of JSON value. The host and address expectations are built from the buildflags
 * values, not fixed strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/buildflags/buildflags.h"
#include "internal/regions/endpoints.h"
#include "internal/regions/region.h"

namespace glent::regions {
namespace {

// A bad text records a failure but still returns the empty region, so the calling test keeps
// running.
Region MustRegion(std::string_view text) {
  Result<Region> region = FromString(text);
  EXPECT_TRUE(region.has_value()) << text;
  return region.value_or(Region());
}

TEST(RegionTest, FromStringAcceptsExactlyTheFourRegions) {
  for (std::string_view text : {"", "us", "eu", "aus"}) {
    Result<Region> region = FromString(text);
    ASSERT_TRUE(region.has_value()) << text;
    EXPECT_EQ(region->String(), text);
  }
  // Case changes, spaces, a trailing dot and near spellings must all fail, and the message must
  // carry the text as received.
  for (std::string_view text : {"EU", " eu", "eu.", "Us", "au", "aus ", "europe"}) {
    Result<Region> region = FromString(text);
    ASSERT_FALSE(region.has_value()) << text;
    EXPECT_EQ(region.error().message(), "invalid region: " + std::string(text));
  }
}

TEST(RegionTest, SubdomainPrefixAndAgentApiHost) {
  struct Case {
    std::string_view region;
    std::string_view prefix;
  };
  const std::string domain(buildflags::ServiceDomain());
  const std::string label(buildflags::AgentApiLabel());
  for (const Case& c : {Case{"", ""}, Case{"us", ""}, Case{"eu", "eu."}, Case{"aus", "aus."}}) {
    const Region region = MustRegion(c.region);
    EXPECT_EQ(region.SubdomainPrefix(), c.prefix) << c.region;
    EXPECT_EQ(OsqueryURL(region), label + "." + std::string(c.prefix) + domain) << c.region;
  }
  // "us" and the empty region must give the same host, since both have an empty prefix.
  EXPECT_EQ(OsqueryURL(MustRegion("us")), OsqueryURL(Region()));
}

TEST(RegionTest, GlentURLIsTheWebApplicationWithoutTrailingSlash) {
  EXPECT_EQ(GlentURL(), "https://" + std::string(buildflags::WebappLabel()) + "." +
                            std::string(buildflags::ServiceDomain()));
}

TEST(RegionTest, UnmarshalJSON) {
  struct Case {
    std::string_view raw;
    std::string_view before;
    std::string_view after;
    // "*" checks only that the call fails and that the message is not FromString's error.
    std::string_view error;  // empty: success; "*": some type or syntax error
  };
  const Case cases[] = {
      {R"("eu")", "", "eu", ""},
      {R"("aus")", "us", "aus", ""},
      {R"( "us" )", "eu", "us", ""},
      {R"("\u0065u")", "", "eu", ""},  // escapes are decoded before the check
      {"null", "eu", "", ""},          // null counts as the empty text
      {R"("")", "aus", "", ""},
      // An invalid text empties the region and names the text received.
      {R"("EU")", "eu", "", "invalid region: EU"},
      {R"(" eu")", "us", "", "invalid region:  eu"},
      // Other kinds fail and leave the region alone.
      {"1", "eu", "eu", "*"},
      {"true", "aus", "aus", "*"},
      {R"({"region":"eu"})", "us", "us", "*"},
      {R"(["eu"])", "eu", "eu", "*"},
      {"", "eu", "eu", "*"},
  };
  // Each case starts from its own before region, so a case that leaves the region unchanged is
  // told apart from one that empties it.
  for (const Case& c : cases) {
    Region region = MustRegion(c.before);
    Status status = region.UnmarshalJSON(c.raw);
    EXPECT_EQ(region.String(), c.after) << c.raw;
    if (c.error.empty()) {
      EXPECT_TRUE(status.has_value()) << c.raw << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status.has_value()) << c.raw;
      if (c.error != "*") {
        EXPECT_EQ(status.error().message(), c.error);
      } else {
        // For type and syntax errors, the message must not be FromString's error, which shows that
        // they are reported apart from invalid texts.
        EXPECT_EQ(status.error().message().find("invalid region"), std::string::npos) << c.raw;
      }
    }
  }
}

}  // namespace
}  // namespace glent::regions
