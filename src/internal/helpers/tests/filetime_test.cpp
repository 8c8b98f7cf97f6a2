// Touch, lastModifiedTime and HasBeenModifiedInDuration: the file-time
// operations behind the hourly telemetry limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/helpers/filesystem.h"
#include "platform/fs.h"
#include "platform/tests/test_root.h"

namespace glent::helpers {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

class FileTimeTest : public platform::testing::TestRootFixture {};

// A whole second, so that every file system keeps it exactly.
platform::FileTime WholeSecond(platform::FileTime t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

TEST_F(FileTimeTest, TouchCreatesAnEmptyFileAndSetsTheTime) {
  const std::string path = At("marker");
  const auto before = WholeSecond(Clock::now());
  ASSERT_TRUE(Touch(path));

  Result<platform::FileInfo> info = platform::Stat(path);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->size, 0);
  EXPECT_FALSE(info->is_directory);
  EXPECT_GE(info->modified, before);
  EXPECT_LE(info->modified, Clock::now() + 1s);
}

TEST_F(FileTimeTest, TouchKeepsContentAndMovesAnOldTimeToNow) {
  const std::string path = At("marker");
  ASSERT_TRUE(platform::WriteFile(path, "kept"));
  const auto old = WholeSecond(Clock::now()) - 48h;
  ASSERT_TRUE(platform::SetFileTimes(path, old, old));
  ASSERT_EQ(lastModifiedTime(path), old);

  const auto before = WholeSecond(Clock::now());
  ASSERT_TRUE(Touch(path));
  Result<platform::FileInfo> info = platform::Stat(path);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->size, 4);
  EXPECT_GE(info->modified, before);
}

TEST_F(FileTimeTest, TouchFailsWhereNoFileCanBeMade) {
  // The folder on the path does not exist, and a folder is no marker.
  ASSERT_TRUE(platform::MakeDirectories(At("folder")));
  for (const std::string& path : {At("no-such-folder\\marker"), At("folder")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Touch(path).has_value());
  }
}

TEST_F(FileTimeTest, LastModifiedTimePassesTheStatusErrorOn) {
  Result<platform::FileTime> missing = lastModifiedTime(At("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message();
  EXPECT_EQ(missing.error().message(), platform::Stat(At("missing")).error().message());
}

TEST_F(FileTimeTest, WindowEdges) {
  const std::string path = At("marker");
  ASSERT_TRUE(platform::WriteFile(path, ""));
  const auto now = WholeSecond(Clock::now());
  struct Case {
    const char* name;
    Clock::duration age;  // now minus the modification time
    bool within;
  };
  const Case cases[] = {
      {"just now", 0s, true},
      {"one hour less a second", 1h - 1s, true},
      {"exactly one hour", 1h, true},
      {"one hour and a tick", 1h + Clock::duration(1), false},
      {"one hour and a second", 1h + 1s, false},
      {"a day", 24h, false},
      {"ten minutes ahead", -10min, true},
      {"a year ahead", -24h * 365, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto modified = now - c.age;
    ASSERT_TRUE(platform::SetFileTimes(path, modified, modified));
    // Some file systems keep less than the clock's resolution; the tick
    // case needs both.
    if (lastModifiedTime(path) != modified) {
      ASSERT_EQ(c.age, 1h + Clock::duration(1)) << "the file system rounded a whole second";
      continue;
    }
    EXPECT_EQ(hasBeenModifiedInDurationAt(path, 1h, now), c.within);
  }
}

// Marker times the clock cannot count: one dated far ahead must keep the
// limit (it used to wrap to 1815 and lift it), one from long ago lifts it.
// The file system may keep the old one as its own earliest time (1901 on
// ext4), which is long ago all the same.
TEST_F(FileTimeTest, MarkersBeyondTheClocksSpan) {
  const std::string path = At("marker");
  ASSERT_TRUE(platform::WriteFile(path, ""));
  struct Case {
    const char* name;
    std::int64_t unix_seconds;
    bool within;
  };
  const Case cases[] = {
      {"year 2400", 13'569'465'600, true},
      {"year 30000", 884'541'340'800, true},
      // A day after FILETIME 0, which SetFileTime reads as "leave alone".
      {"year 1601", -11'644'473'600 + 86'400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some file systems cannot hold the time at all; then there is
    // nothing to read back.
    if (!platform::testing::SetRawModificationTime(path, c.unix_seconds)) continue;
    EXPECT_EQ(HasBeenModifiedInDuration(path, 1h), c.within);
    // Measured from the clock's last moment, the age of a marker at the
    // clock's first one does not fit the clock: it must still compare.
    EXPECT_EQ(hasBeenModifiedInDurationAt(path, 1h, platform::FileTime::max()), c.within);
  }
}

TEST_F(FileTimeTest, MissingMarkerIsOutsideTheWindowWithoutError) {
  for (const std::string& path : {At("missing"), At("no-such-folder\\missing")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(HasBeenModifiedInDuration(path, 1h), false);
  }
}

TEST_F(FileTimeTest, OtherStatusErrorsAreReported) {
  // A NUL inside a path cannot be represented on either system, which is
  // something else than "not there".
  const std::string bad = At("bad") + '\0' + "name";
  Result<bool> got = HasBeenModifiedInDuration(bad, 1h);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrorKind::kInvalidArgument)) << got.error().message();
}

TEST_F(FileTimeTest, TheClockVariantUsesTheCurrentTime) {
  const std::string path = At("marker");
  ASSERT_TRUE(Touch(path));
  EXPECT_EQ(HasBeenModifiedInDuration(path, 1h), true);
  const auto old = Clock::now() - 1h - 5s;
  ASSERT_TRUE(platform::SetFileTimes(path, old, old));
  EXPECT_EQ(HasBeenModifiedInDuration(path, 1h), false);
}

}  // namespace
}  // namespace glent::helpers
