#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace glent::platform {
namespace {

// One input and its expected text; string_view is enough because every case points at a string
// literal.
struct TextCase {
  std::string_view in;
  std::string_view want;
};

TEST(PathTest, CleanPath) {
  const TextCase cases[] = {
      {"", ""},
      {"a", "a"},
      {"a//b\\\\c/", "a\\b\\c"},
      {"C:/x/y/", "C:\\x\\y"},
      {"C:\\", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"C:", "C:"},
      {"C:x\\", "C:x"},
      {"\\", "\\"},
      {"/", "\\"},
      {"\\x\\", "\\x"},
      {"\\\\server\\share\\x\\", "\\\\server\\share\\x"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"//server//share/x", "\\\\server\\share\\x"},
      {"\\\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\C:\\x\\", "\\\\?\\C:\\x"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"\\\\.\\pipe\\glent.em", "\\\\.\\pipe\\glent.em"},
      {"a\\.\\..\\b", "a\\.\\..\\b"},
      {"..", ".."},
  };
  // Streaming the input names the failing case, since every row shares one EXPECT.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "CleanPath(" << c.in << ")";
}

// An empty side returns the other part unchanged, and the result comes out cleaned: /tmp/d joined
// with x/y gives \tmp\d\x\y. A bare drive gets no separator, so C: joined with x is C:x, which is
// relative to that drive's current directory and is not C:\x.
TEST(PathTest, JoinPath) {
  struct Case {
    std::string_view a, b, want;
  };
  const Case cases[] = {
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\a\\", "\\b", "C:\\a\\b"},
      {"C:\\Program Files\\Glent\\", "roots.pem", "C:\\Program Files\\Glent\\roots.pem"},
      {"", "a", "a"},
      {"a", "", "a"},
      {"", "", ""},
      {"C:\\", "x", "C:\\x"},
      // Drive-relative stays drive-relative.
      {"C:", "x", "C:x"},
      {"\\\\server\\share", "x", "\\\\server\\share\\x"},
      {"/tmp/d", "x/y", "\\tmp\\d\\x\\y"},
      {"a", "..\\b", "a\\..\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.a, c.b), c.want) << "JoinPath(" << c.a << ", " << c.b << ")";
  }
}

// The last element once trailing separators are gone. A root or volume on its own (C:\, C:, \,
// \\server\share) comes back whole, C:x yields x, and the empty path yields ".".
TEST(PathTest, BaseName) {
  const TextCase cases[] = {
      {"C:\\a\\b.exe", "b.exe"},
      {"C:\\a\\b\\", "b"},
      {"b.exe", "b.exe"},
      {"C:\\", "C:\\"},
      {"C:", "C:"},
      {"C:x", "x"},
      {"\\", "\\"},
      {"\\x", "x"},
      {"\\\\server\\share\\x", "x"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\C:\\x", "x"},
      {"a//b\\\\c/", "c"},
      {"..", ".."},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.in), c.want) << "BaseName(" << c.in << ")";
}

TEST(PathTest, DirName) {
  const TextCase cases[] = {
      {"C:\\a\\b.exe", "C:\\a"},
      {"C:\\a\\b\\", "C:\\a"},
      {"C:\\b.exe", "C:\\"},
      {"b.exe", "."},
      {"C:\\", "C:\\"},
      {"C:x", "C:"},
      {"\\x", "\\"},
      {"\\\\server\\share\\x", "\\\\server\\share\\"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\"},
      {"\\\\.\\pipe\\glent.em", "\\\\.\\pipe\\"},
      {"a//b\\\\c/", "a\\b"},
      {"..", "."},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(DirName(c.in), c.want) << "DirName(" << c.in << ")";
}

// A path is absolute only with both a volume and a root separator. C:x names a drive but no root,
// \x has a root but no drive, and neither is absolute. VolumeName returns the prefix exactly as
// written, with forward slashes and doubled separators kept, and a digit before the colon is not a
// drive.
TEST(PathTest, IsAbsolutePathAndVolumeName) {
  struct Case {
    std::string_view path;
    bool absolute;
    std::string_view volume;
  };
  const Case cases[] = {
      {"C:\\x", true, "C:"},
      {"c:/x", true, "c:"},
      {"C:\\", true, "C:"},
      {"C:", false, "C:"},
      {"C:x", false, "C:"},
      {"\\x", false, ""},
      {"/x", false, ""},
      {"x\\y", false, ""},
      {"..", false, ""},
      {"", false, ""},
      {"1:\\x", false, ""},
      {"\\\\server\\share\\x", true, "\\\\server\\share"},
      {"//server/share", true, "//server/share"},
      {"\\\\server\\\\share\\x", true, "\\\\server\\\\share"},
      {"\\\\?\\C:\\x", true, "\\\\?\\C:"},
      {"\\\\?\\UNC\\server\\share\\x", true, "\\\\?\\UNC\\server\\share"},
      {"\\\\.\\pipe\\glent.em", true, "\\\\.\\pipe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << "IsAbsolutePath(" << c.path << ")";
    EXPECT_EQ(VolumeName(c.path), c.volume) << "VolumeName(" << c.path << ")";
  }
}

// True only when a whole element is "." or "..", in any position and with either separator; names
// that merely contain dots, such as ... or .b, do not count.
TEST(PathTest, HasDotElement) {
  const struct {
    const char* path;
    bool has_dot;
  } cases[] = {
      {"C:\\Windows\\System32\\..\\Tasks\\x.exe", true},
      {"C:\\a\\.\\b", true},
      {"..", true},
      {"C:/a/../b", true},
      {"C:\\a\\b\\.", true},
      {"C:\\a\\...\\b", false},
      {"C:\\a\\.b\\..c", false},
      {"C:\\", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasDotElement(c.path), c.has_dot) << "HasDotElement(" << c.path << ")";
  }
}

}  // namespace
}  // namespace glent::platform
