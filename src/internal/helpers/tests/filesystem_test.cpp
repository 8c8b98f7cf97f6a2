/*
 * Tests whole-file reads with a size cap. BoundedReadFile runs against real files in the test
 * root, and ReadAndClose against a scripted FakeFile standing in for an open file. Each case
 * checks the returned bytes and the exact error text. The fake also counts reads and closes, so
 * the table shows that every case closes once and that a close error replaces any earlier result.
 */
#include "internal/helpers/filesystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal/helpers/filesystem_internal.h"
#include "platform/fs.h"
#include "platform/tests/test_root.h"

namespace glent::helpers {
namespace {

class BoundedReadFileTest : public platform::testing::TestRootFixture {};

TEST_F(BoundedReadFileTest, SizesAroundTheLimit) {
  struct Case {
    std::size_t size;
    std::int64_t limit;
    const char* error;  // nullptr: the whole file comes back
  };
  const Case cases[] = {
      {0, 10000, nullptr},
      {10000, 10000, nullptr},
      {9999, 10000, nullptr},
      {10001, 10000, "file too big. Size: 10001, Maximum: 10000"},
      {1, 0, "file too big. Size: 1, Maximum: 0"},
      {0, 0, nullptr},
      {1000001, 1000000, "file too big. Size: 1000001, Maximum: 1000000"},
  };
  for (const Case& c : cases) {
    std::string content(c.size, 'x');
    // A repeating alphabet rather than one letter, so bytes read from the wrong offset would not
    // compare equal.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    // One file per size; the two empty cases share "f0", written again with the same empty
    // content.
    std::string name("f");
    name.append(std::to_string(c.size));
    const std::string path = At(name);
    ASSERT_TRUE(platform::WriteFile(path, content));

    // The limit is inclusive: 10000 bytes under a limit of 10000 come back whole, while 10001
    // fails with both numbers in the message and no bytes.
    const BoundedRead read = BoundedReadFile(path, c.limit);
    if (c.error == nullptr) {
      EXPECT_FALSE(read.error.has_value()) << c.size << ": " << read.error->message();
      EXPECT_EQ(read.bytes, content) << c.size;
    } else {
      ASSERT_TRUE(read.error.has_value()) << c.size;
      EXPECT_EQ(read.error->message(), c.error);
      EXPECT_TRUE(read.bytes.empty()) << c.size;
    }
  }
}

TEST_F(BoundedReadFileTest, MissingFileAndFolder) {
  const BoundedRead missing = BoundedReadFile(At("nothing-here"), 100);
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_TRUE(missing.error->Is(ErrorKind::kNotFound)) << missing.error->message();
  EXPECT_TRUE(missing.bytes.empty());

  const BoundedRead missing_folder = BoundedReadFile(At("no-folder\\file"), 100);
  ASSERT_TRUE(missing_folder.error.has_value());
  EXPECT_TRUE(missing_folder.error->Is(ErrorKind::kNotFound)) << missing_folder.error->message();

  ASSERT_TRUE(platform::MakeDirectories(At("folder")));
  // A folder must not read as a file; only that some error comes back is checked, not its kind.
  EXPECT_TRUE(BoundedReadFile(At("folder"), 1000000).error.has_value());
}

// A file whose every step can be scripted; an error text makes that step fail.
struct FakeFile {
  std::int64_t size = 0;
  // A size larger than content makes a short read, since Read copies at most content.size() bytes.
  std::string content;  // what one read delivers (at most the buffer)
  std::optional<std::string> stat_error, read_error, close_error;

  // Counted so the table can require a fixed number of reads and exactly one close for each case.
  int reads = 0;
  int closes = 0;

  Result<platform::FileInfo> Stat() const {
    if (stat_error) return Fail(*stat_error);
    platform::FileInfo info;
    info.size = size;
    return info;
  }
  Result<std::size_t> Read(std::span<std::byte> buffer) {
    ++reads;
    if (read_error) return Fail(*read_error);
    // With size 5 and content "abc", the buffer holds 5 bytes, 3 are copied and the last two stay
    // zero.
    const std::size_t n = std::min(buffer.size(), content.size());
    std::memcpy(buffer.data(), content.data(), n);
    return n;
  }
  Status Close() {
    ++closes;
    if (close_error) return Fail(*close_error);
    return {};
  }
};

TEST(ReadAndCloseTest, EveryWayOutClosesAndReportsTheRightError) {
  using std::nullopt;
  struct Case {
    const char* name;
    FakeFile file;
    std::int64_t limit;
    std::string bytes;
    std::optional<std::string> error;
    int reads;
  };
  // A failed read of a 3-byte file still hands back the 3-byte buffer, zero-filled, because it was
  // sized from Stat before reading.
  const std::string zeros(3, '\0');
  const Case cases[] = {
      {"whole file", {3, "abc", nullopt, nullopt, nullopt}, 10, "abc", nullopt, 1},
      {"empty file asks for nothing", {0, "", nullopt, nullopt, nullopt}, 10, "", nullopt, 0},
      {"status fails", {3, "abc", "stat failed", nullopt, nullopt}, 10, "", "stat failed", 0},
      {"too big",
       {11, "x", nullopt, nullopt, nullopt},
       10,
       "",
       "file too big. Size: 11, Maximum: 10",
       0},
      {"read fails: buffer kept",
       {3, "", nullopt, "read failed", nullopt},
       10,
       zeros,
       "read failed",
       1},
      {"short read is not retried",
       {5, "abc", nullopt, nullopt, nullopt},
       10,
       std::string("abc\0\0", 5),
       "Unexpected number of bytes read. Read: 3, Expected: 5",
       1},
      {"close error replaces success",
       {3, "abc", nullopt, nullopt, "close failed"},
       10,
       "abc",
       "close failed",
       1},
      {"close error replaces the read error",
       {3, "", nullopt, "read failed", "close failed"},
       10,
       zeros,
       "close failed",
       1},
      {"close error replaces the size error",
       {30, "", nullopt, nullopt, "close failed"},
       10,
       "",
       "close failed",
       0},
  };
  for (const Case& c : cases) {
    // Copied because the table is const and Read and Close update the counters.
    FakeFile file = c.file;
    const BoundedRead read = ReadAndClose(file, c.limit);
    // Close happens once even when Stat fails or the size check refuses the file before any read.
    EXPECT_EQ(file.closes, 1) << c.name;
    EXPECT_EQ(file.reads, c.reads) << c.name;
    EXPECT_EQ(read.bytes, c.bytes) << c.name;
    ASSERT_EQ(read.error.has_value(), c.error.has_value()) << c.name;
    if (c.error) {
      EXPECT_EQ(read.error->message(), *c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace glent::helpers
