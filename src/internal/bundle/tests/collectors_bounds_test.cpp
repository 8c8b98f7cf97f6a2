// The collectors' bounds on a drive C: of their own (host): what a grown
// log folder, Event Log or install folder costs is what the bounds allow.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/bundle/collectors.h"
#include "internal/helpers/paths.h"
#include "platform/fs.h"
#include "platform/host_path.h"
#include "platform/path.h"
#include "platform/tests/test_root.h"

namespace glent::bundle {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Host turns a drive path into the host's path, so std::ofstream can write large files directly;
// Data puts a name under the agent's data folder.
class CollectorsBoundsTest : public platform::testing::TestRootFixture {
 protected:
  static std::string Host(std::string_view path) { return *platform::HostPath(path); }
  static std::string Data(std::string_view name) {
    return platform::JoinPath(helpers::kDataFolder, name);
  }
  // Default-constructed; no secret is added to it in these tests.
  Redactor redactor_;
};

TEST_F(CollectorsBoundsTest, StatusLogTailsAreBounded) {
  const std::string log = Data("log");
  ASSERT_TRUE(platform::MakeDirectories(log));
  // 1 MiB of numbered lines: the tail is its last 64 KiB from a whole line.
  {
    std::ofstream big(Host(platform::JoinPath(log, "osqueryd.INFO")));
    // Lines are written until the file reaches 1 MiB (1 << 20 bytes), checked after each line, so
    // it ends just past that size.
    for (int i = 0; big.tellp() < (1 << 20); ++i) big << "line " << i << " of the status log\n";
  }
  // The big log is dated a day back, so every warning log below is newer than it.
  const platform::FileTime old = std::chrono::system_clock::now() - 24h;
  ASSERT_TRUE(platform::SetFileTimes(platform::JoinPath(log, "osqueryd.INFO"), old, old));
  for (int i = 0; i < 12; ++i) {
    // Twelve warning logs, each a minute newer than the last, are more than the status log limit,
    // so only the newest are tailed.
    const std::string name =
        platform::JoinPath(log, "osqueryd.WARNING.2024120" + std::to_string(i));
    ASSERT_TRUE(platform::WriteFile(name, "w\n"));
    const platform::FileTime t = old + std::chrono::minutes(i + 1);
    ASSERT_TRUE(platform::SetFileTimes(name, t, t));
  }
  // The results log is listed but must never be read: its text is checked against every tail.
  ASSERT_TRUE(platform::WriteFile(platform::JoinPath(log, "osqueryd.results.log"), "RESULTS"));
  Collection c(redactor_, 10s);
  Result<json> out = CollectOsqueryLogs(c);
  ASSERT_TRUE(out) << out.error().message();
  // 14 entries: the big log, the twelve warning logs and the results log. The listing itself is
  // not cut to the tail limit.
  EXPECT_EQ((*out)["entries"].size(), 14u);
  const json& tails = (*out)["status_log_tails"];
  EXPECT_EQ(tails.size(), kMaxStatusLogs);
  bool saw_big = false;
  for (const json& tail : tails) {
    const std::string text = tail.value("tail", "");
    EXPECT_LE(text.size(), kStatusLogTailBytes);
    EXPECT_EQ(text.find("RESULTS"), std::string::npos);
    if (tail["name"] == "osqueryd.INFO") saw_big = true;
  }
  // The newest eight: the big log is the oldest.
  EXPECT_FALSE(saw_big);
  // With the eight newest gone it is read, and only its tail.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(platform::RemoveAll(
        platform::JoinPath(log, "osqueryd.WARNING.2024120" + std::to_string(i))));
  }
  Result<json> again = CollectOsqueryLogs(c);
  ASSERT_TRUE(again);
  ASSERT_EQ((*again)["status_log_tails"].size(), 1u);
  const std::string text = (*again)["status_log_tails"][0]["tail"];
  EXPECT_LE(text.size(), kStatusLogTailBytes);
  // Within 100 bytes of the limit: starting at a whole line loses at most part of one line of
  // about 25 bytes.
  EXPECT_GT(text.size(), kStatusLogTailBytes - 100);
  EXPECT_TRUE(text.starts_with("line ")) << text.substr(0, 40);
  // size reports the whole file, not the tail.
  EXPECT_GE((*again)["status_log_tails"][0]["size"].get<std::int64_t>(), 1 << 20);
}

TEST_F(CollectorsBoundsTest, EventsAndListingStopAtTheirBounds) {
  const std::string logs = "C:\\Windows\\System32\\winevt\\Logs";
  ASSERT_TRUE(platform::MakeDirectories(logs));
  {
    std::ofstream app(Host(platform::JoinPath(logs, "Application.jsonl")));
    // 500 events more than kMaxGlentEvents, each numbered by its message, so the kept ones show
    // which end was kept.
    for (std::size_t i = 0; i < kMaxGlentEvents + 500; ++i) {
      app << json{{"source", "Glent"}, {"type", 4}, {"id", 1}, {"message", std::to_string(i)}}
                 .dump()
          << "\n";
    }
  }
  Collection c(redactor_, 10s);
  Result<json> events = CollectEvents(c);
  ASSERT_TRUE(events);
  const json& kept = (*events)["glent"]["events"];
  ASSERT_EQ(kept.size(), kMaxGlentEvents);
  // The last message written is kMaxGlentEvents + 499, and it must come first.
  EXPECT_EQ(kept[0]["message"], std::to_string(kMaxGlentEvents + 499));  // newest first

  ASSERT_TRUE(platform::MakeDirectories(Data("many")));
  // Ten files more than the listing bound, so the data folder listing must stop and say so.
  for (std::size_t i = 0; i < kMaxListedEntries + 10; ++i) {
    std::ofstream(Host(platform::JoinPath(Data("many"), "f" + std::to_string(i))));
  }
  Result<json> listing = CollectListing(c);
  ASSERT_TRUE(listing);
  EXPECT_LE((*listing)["data_folder"]["entries"].size(), kMaxListedEntries);
  EXPECT_TRUE((*listing)["data_folder"].contains("stopped"));
}

TEST_F(CollectorsBoundsTest, AnItemPastItsTimeStopsAndSaysSo) {
  ASSERT_TRUE(platform::MakeDirectories(Data("log")));
  ASSERT_TRUE(platform::WriteFile(Data("log\\osqueryd.INFO"), "x\n"));
  // A time limit of zero stops each collector before it records any entry.
  Collection late(redactor_, 0s);
  Result<json> listing = CollectListing(late);
  ASSERT_TRUE(listing);
  // The listing's stop text names all three bounds at once, while the log collector names the time
  // limit alone.
  EXPECT_EQ((*listing)["data_folder"]["stopped"], "entry, depth or time limit");
  EXPECT_TRUE((*listing)["data_folder"]["entries"].empty());
  Result<json> logs = CollectOsqueryLogs(late);
  ASSERT_TRUE(logs);
  EXPECT_EQ((*logs)["stopped"], "time limit");
  EXPECT_TRUE((*logs)["status_log_tails"].empty());
}

}  // namespace
}  // namespace glent::bundle
