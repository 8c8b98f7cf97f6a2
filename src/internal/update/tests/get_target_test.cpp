// GetTarget against the loopback agent API and the osqueryd stand-in.
#include <gtest/gtest.h>

#include "internal/helpers/logger.h"
#include "internal/update/tests/sandbox.h"
#include "internal/update/update.h"
#include "platform/fs.h"

namespace glent::update {
namespace {

using nlohmann::json;

// Logger that keeps only the texts of errors and drops ordinary log lines, so a test can count and
// compare what GetTarget reported.
class RecordingLogger final : public helpers::Logger {
 public:
  void LogAt(std::span<const helpers::LogValue>, const std::source_location&) override {}
  void ErrorAt(const helpers::LogValue& e, std::span<const helpers::LogValue>,
               const std::source_location&) override {
    errors.push_back(e.ToText());
  }
  void ErrorStringAt(std::string_view m, std::span<const helpers::LogValue>,
                     const std::source_location&) override {
    errors.emplace_back(m);
  }
  std::vector<std::string> errors;
};

class GetTargetTest : public testing::Sandbox {};

// The answer names "aus" whatever the configured region, so each call returns "aus". The requests
// show where each call went: the regions aus, eu, us and "" reach the hosts of "aus", "eu", "" and
// "", so "us" and the empty region share the default host.
TEST_F(GetTargetTest, AsksTheHostOfTheConfiguredRegionWithTheQueryInOrder) {
  Https().SetAnswer("/target", 200, R"({"region":"aus","target":"2.13.1"})");
  for (const char* region : {"aus", "eu", "us", ""}) {
    WriteConfig({{"REGION", region}});
    Result<std::optional<Target>> r = GetTarget(nullptr);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->version, "2.13.1");
    EXPECT_EQ((*r)->region.String(), "aus");
  }
  const std::vector<json> requests = RequestsTo("/target");
  ASSERT_EQ(requests.size(), 4u);
  // The query parameters must appear in exactly this order; the whole path is compared as text.
  const std::string query = "/target?arch=amd64&os=windows&uuid=" + uuid_;
  const char* hosts[] = {"aus", "eu", "", ""};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i]["target"], query);
    EXPECT_EQ(HostOf(requests[i]), Host(hosts[i]));
  }
}

// A 500 body is still decoded into a record. Afterwards the literal null gives success with no
// record.
TEST_F(GetTargetTest, StatusIsNotExamined) {
  Https().SetAnswer("/target", 500, R"({"target":"9.9.9"})");
  Result<std::optional<Target>> r = GetTarget(nullptr);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "9.9.9");

  Https().SetAnswer("/target", 200, "null");
  r = GetTarget(nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
}

// No WriteConfig runs here, so the configuration file is missing; GetTarget still succeeds,
// reports exactly one error through the logger and asks the default host.
TEST_F(GetTargetTest, MissingConfigStillAsksTheDefaultHostAndTellsTheLogger) {
  Https().SetAnswer("/target", 200, R"({"target":"1"})");
  RecordingLogger logger;
  Result<std::optional<Target>> r = GetTarget(&logger);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(logger.errors.size(), 1u);
  EXPECT_EQ(logger.errors[0], "C:\\ProgramData\\Glent\\glent.conf not found");
  const std::vector<json> requests = RequestsTo("/target");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(HostOf(requests[0]), Host(""));
}

TEST_F(GetTargetTest, FailedUuidLookupSendsNothingAndReadsNoConfig) {
  SetOsquerydBehaviour("exit 1\n");
  RecordingLogger logger;
  Result<std::optional<Target>> r = GetTarget(&logger);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unable to execute interactive osquery: exit status 1");
  EXPECT_TRUE(logger.errors.empty());  // the missing config was never read
  EXPECT_TRUE(RequestsTo("/target").empty());
}

}  // namespace
}  // namespace glent::update
