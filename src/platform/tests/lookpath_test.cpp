#include "platform/lookpath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/tests/test_root.h"

#ifndef _WIN32
#include "platform/host_path.h"
#endif

namespace glent::platform {
namespace {

using testing::ScopedEnv;
using testing::TestRootFixture;

struct FullPathCase {
  const char* path;
  const char* cwd;
  const char* want;
};

// Windows' own answers (checked against GetFullPathNameW below, on the
// Windows build) for the shapes a path can take.
constexpr FullPathCase kFullPathCases[] = {
    {"", "C:\\Users\\me", "C:\\Users\\me"},
    {".", "C:\\Users\\me", "C:\\Users\\me"},
    {"x.exe", "C:\\Users\\me", "C:\\Users\\me\\x.exe"},
    {"..\\x", "C:\\Users\\me", "C:\\Users\\x"},
    {"..\\..\\..\\..\\x", "C:\\Users\\me", "C:\\x"},
    {"C:", "C:\\Users\\me", "C:\\Users\\me"},
    {"C:x.exe", "C:\\Users\\me", "C:\\Users\\me\\x.exe"},
    {"c:x.exe", "C:\\Users\\me", "C:\\Users\\me\\x.exe"},
    {"D:x.exe", "C:\\Users\\me", "D:\\x.exe"},
    {"\\Windows\\x", "C:\\Users\\me", "C:\\Windows\\x"},
    {"C:\\", "C:\\Users\\me", "C:\\"},
    {"C:/Windows//System32\\\\x/", "C:\\Users\\me", "C:\\Windows\\System32\\x"},
    {"C:\\..\\..\\x", "C:\\Users\\me", "C:\\x"},
    {"c:\\A\\..\\B", "C:\\Users\\me", "c:\\B"},
    {"C:\\a\\b\\..", "C:\\Users\\me", "C:\\a"},
    {"C:\\a\\.b\\c", "C:\\Users\\me", "C:\\a\\.b\\c"},
    // An inner segment loses one trailing dot, and nothing else.
    {"C:\\Windows\\Tasks.\\x", "C:\\Users\\me", "C:\\Windows\\Tasks\\x"},
    {"C:\\a\\b..\\c", "C:\\Users\\me", "C:\\a\\b.\\c"},
    {"C:\\a\\b .\\c", "C:\\Users\\me", "C:\\a\\b \\c"},
    {"C:\\a\\b. \\c", "C:\\Users\\me", "C:\\a\\b. \\c"},
    {"C:\\a\\b \\c", "C:\\Users\\me", "C:\\a\\b \\c"},
    // "..." trimmed to ".." is a name, not a step up.
    {"C:\\a\\...\\c", "C:\\Users\\me", "C:\\a\\..\\c"},
    {"C:\\a\\.. \\c", "C:\\Users\\me", "C:\\a\\.. \\c"},
    // The last segment loses every trailing dot and space.
    {"C:\\a\\c. .", "C:\\Users\\me", "C:\\a\\c"},
    {"C:\\a\\x.exe  ", "C:\\Users\\me", "C:\\a\\x.exe"},
    {"C:\\a\\...", "C:\\Users\\me", "C:\\a"},
    {"C:\\a\\b\\. ", "C:\\Users\\me", "C:\\a\\b"},
    {"C:\\a\\b \\", "C:\\Users\\me", "C:\\a\\b "},
    {"C:\\a\\b:stream", "C:\\Users\\me", "C:\\a\\b:stream"},
    {"C:\\a:stream\\b", "C:\\Users\\me", "C:\\a:stream\\b"},
    {"C:\\PROGRA~1\\x", "C:\\Users\\me", "C:\\PROGRA~1\\x"},
    // Device and UNC roots are never climbed over.
    {"\\\\.\\C:\\a\\..\\b", "C:\\Users\\me", "\\\\.\\C:\\b"},
    {"\\\\.\\C:\\..\\..\\b", "C:\\Users\\me", "\\\\.\\b"},
    {"//./C:/a/../b", "C:\\Users\\me", "\\\\.\\C:\\b"},
    {"//?/C:/a/../b", "C:\\Users\\me", "\\\\?\\C:\\b"},
    {"\\\\server\\share\\a\\..\\..\\b", "C:\\Users\\me", "\\\\server\\share\\b"},
    {"\\\\server\\share\\", "C:\\Users\\me", "\\\\server\\share\\"},
    {"\\\\server\\share", "C:\\Users\\me", "\\\\server\\share"},
    {"\\\\server", "C:\\Users\\me", "\\\\server"},
    // "\\?\" is handed to the file system as it is.
    {"\\\\?\\C:\\a\\..\\b", "C:\\Users\\me", "\\\\?\\C:\\a\\..\\b"},
    {"\\\\?\\UNC\\s\\sh\\x", "C:\\Users\\me", "\\\\?\\UNC\\s\\sh\\x"},
    // Other current directories: a share, a host folder without a drive.
    {"x", "\\\\srv\\sh\\dir", "\\\\srv\\sh\\dir\\x"},
    {"\\x", "\\\\srv\\sh\\dir", "\\\\srv\\sh\\x"},
    {"..\\..\\..\\x", "\\\\srv\\sh\\dir", "\\\\srv\\sh\\x"},
    {"C:x", "\\\\srv\\sh\\dir", "C:\\x"},
    {"a/b", "\\tmp\\w", "\\tmp\\w\\a\\b"},
    {"..\\..\\..", "\\tmp\\w", "\\"},
    {"\\x", "\\tmp\\w", "\\x"},
};

TEST(FullPathNameTest, ResolvesAgainstCurrentDirectory) {
  for (const FullPathCase& c : kFullPathCases) {
    SCOPED_TRACE(StrFormat("path \"%s\" in \"%s\"", c.path, c.cwd));
    Result<std::string> got = FullPathName(c.path, c.cwd);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FullPathNameTest, RefusesWhatItCannotResolve) {
  EXPECT_FALSE(FullPathName("x", "relative\\dir").has_value());
  EXPECT_FALSE(FullPathName("x", "").has_value());
  Result<std::string> nul = FullPathName(std::string_view("C:\\a\0b", 6), "C:\\");
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind(), ErrorKind::kInvalidArgument);
}

#ifdef _WIN32
// The pure function must answer as the system does. Wine resolves "." and
// ".." inside "\\?\" paths, which Windows leaves alone, so those rows are
// left out here.
TEST(FullPathNameTest, AgreesWithGetFullPathName) {
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path("C:\\windows");
  Result<std::string> cwd = CurrentDirectory();
  ASSERT_TRUE(cwd.has_value()) << cwd.error().message();
  for (const FullPathCase& c : kFullPathCases) {
    if (std::string_view(c.path).starts_with("\\\\?\\")) continue;
    SCOPED_TRACE(StrFormat("path \"%s\"", c.path));
    Result<std::string> real = FullPathName(c.path);
    Result<std::string> pure = FullPathName(c.path, *cwd);
    ASSERT_TRUE(real.has_value()) << real.error().message();
    ASSERT_TRUE(pure.has_value()) << pure.error().message();
    EXPECT_EQ(*real, *pure);
  }
  std::filesystem::current_path(saved);
}
#else
class HostFullPathNameTest : public TestRootFixture {
 protected:
  void TearDown() override {
    std::filesystem::current_path(saved_);
    TestRootFixture::TearDown();
  }
  std::filesystem::path saved_ = std::filesystem::current_path();
};

TEST_F(HostFullPathNameTest, HostFoldersStayHostPaths) {
  ASSERT_TRUE(MakeDirectories(At("work\\sub")).has_value());
  std::filesystem::current_path(*HostPath(At("work")));
  EXPECT_EQ(FullPathName("sub\\..\\x.exe"), "C:\\work\\x.exe");
  EXPECT_EQ(FullPathName("/usr/bin/../bin/x"), "/usr/bin/x");

  // Outside the sysroot the current directory is a host folder.
  std::filesystem::current_path(folder() + "/..");
  const std::string host_cwd = std::filesystem::current_path().string();
  EXPECT_EQ(FullPathName("a\\b/../c"), host_cwd + "/a/c");
  EXPECT_EQ(FullPathName("C:x.exe"), "C:\\x.exe");
  EXPECT_EQ(FullPathName("C:\\Windows\\..\\x"), "C:\\x");
}
#endif

// ---- program lookup ----

class LookPathTest : public TestRootFixture {
 protected:
  void SetUp() override {
    TestRootFixture::SetUp();
    for (const char* file : {"bin\\tool.EXE", "bin\\both.com", "bin\\both.exe", "bin\\script.cmd",
                             "bin\\noext", "bin\\v1.2", "bin2\\tool.exe", "bin2\\only2.exe",
                             "cwd\\local.exe", "cwd\\sub\\deep.bat"}) {
      ASSERT_TRUE(MakeDirectories(DirName(At(file))).has_value());
      ASSERT_TRUE(WriteFile(At(file), "MZ").has_value());
    }
    // A folder whose name looks like a program is no program.
    ASSERT_TRUE(MakeDirectories(At("bin\\dir.exe")).has_value());
    ChangeDirectory("cwd");
    // The second folder is quoted, as a PATH entry may be.
    search_path_.emplace(std::string(SearchPathVariable()), At("bin") + ";;\"" + At("bin2") + "\"");
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    TestRootFixture::TearDown();
  }

  void ChangeDirectory(const char* relative) {
#ifdef _WIN32
    std::filesystem::current_path(std::filesystem::path(At(relative)));
#else
    std::filesystem::current_path(*HostPath(At(relative)));
#endif
  }

  std::filesystem::path saved_ = std::filesystem::current_path();
  std::optional<ScopedEnv> search_path_;
  ScopedEnv pathext_{"PATHEXT", std::nullopt};
  ScopedEnv no_cwd_{"NoDefaultCurrentDirectoryInExePath", std::nullopt};
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TEST_F(LookPathTest, FindsProgramsByTheWindowsRules) {
  struct Case {
    const char* name;
    const char* pathext;  // nullptr: unset (the default list)
    bool no_current_dir;
    const char* want;  // "@x" is x below the test root; nullptr: not found
  };
  const Case cases[] = {
      {"tool", nullptr, false, "@bin\\tool.exe"},  // first folder wins over bin2
      {"TOOL.exe", nullptr, false, "@bin\\tool.EXE"},
      {"both", nullptr, false, "@bin\\both.com"},  // PATHEXT order
      {"both", ".EXE;.COM", false, "@bin\\both.exe"},
      {"script", nullptr, false, "@bin\\script.cmd"},
      {"script", ".EXE", false, nullptr},
      {"script", "exe;cmd", false, "@bin\\script.cmd"},  // a dot is implied
      {"v1.2", nullptr, false, "@bin\\v1.2"},            // has an extension: tried as it is
      {"only2", nullptr, false, "@bin2\\only2.exe"},
      {"noext", nullptr, false, nullptr},   // no extension, none added fits
      {"noext", "", false, "@bin\\noext"},  // no PATHEXT at all: the name alone
      {"dir", nullptr, false, nullptr},
      {"local", nullptr, false, "local.exe"},  // the current directory, relative
      {"local", nullptr, true, nullptr},
      {"sub\\deep", nullptr, true, "sub\\deep.bat"},
      {".\\local", nullptr, true, ".\\local.exe"},
      {"missing", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StrFormat("name \"%s\" PATHEXT %s%s", c.name, c.pathext ? c.pathext : "unset",
                           c.no_current_dir ? " NoDefaultCurrentDirectoryInExePath" : ""));
    ScopedEnv pathext("PATHEXT", c.pathext ? std::optional<std::string>(c.pathext) : std::nullopt);
    ScopedEnv no_cwd("NoDefaultCurrentDirectoryInExePath",
                     c.no_current_dir ? std::optional<std::string>("1") : std::nullopt);
    Result<std::string> got = LookPath(c.name);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().kind(), ErrorKind::kNotFound);
      const bool bare = std::string_view(c.name).find('\\') == std::string_view::npos;
      EXPECT_EQ(got.error().message(),
                StrFormat("exec: \"%s\": %s", c.name,
                          bare ? "executable file not found in %PATH%" : "file does not exist"));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const std::string want = c.want[0] == '@' ? At(c.want + 1) : std::string(c.want);
    // Windows keeps the case the name and PATHEXT were written in, the host
    // gives the file's own; either way the result must name an existing file.
    EXPECT_TRUE(EqualsIgnoreCase(*got, want)) << *got << " vs " << want;
    EXPECT_TRUE(Stat(*got).has_value()) << *got;
  }
}

TEST_F(LookPathTest, NamesWithAFolderAreNotSearchedFor) {
  Result<std::string> abs = LookPath(At("bin2\\tool"));
  ASSERT_TRUE(abs.has_value()) << abs.error().message();
  EXPECT_TRUE(EqualsIgnoreCase(*abs, At("bin2\\tool.exe"))) << *abs;

  // "only2" is on the search path, but a name with a folder is taken as written.
  Result<std::string> rel = LookPath("sub\\only2");
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(rel.error().message(), "exec: \"sub\\only2\": file does not exist");
  EXPECT_FALSE(LookPath(At("bin\\")).has_value());
}

// A service's current directory is the system folder, which is also on the
// search path: a program found both ways is named by the search path.
TEST_F(LookPathTest, CurrentDirectoryOnTheSearchPathGivesTheFullName) {
  ChangeDirectory("bin");
  Result<std::string> same = LookPath("tool");
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_TRUE(EqualsIgnoreCase(*same, At("bin\\tool.exe"))) << *same;

  // bin2's tool.exe is not the file the search path finds first (bin's).
  ChangeDirectory("bin2");
  EXPECT_EQ(LookPath("tool"), "tool.exe");
  EXPECT_EQ(LookPath("only2"), At("bin2\\only2.exe"));
}

TEST_F(LookPathTest, SearchPathSetButEmptySearchesNothing) {
  ScopedEnv empty(std::string(SearchPathVariable()), "");
  Result<std::string> got = LookPath("tool");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "exec: \"tool\": executable file not found in %PATH%");
}

#ifndef _WIN32
// On the host the default search path lies on the mapped drive.
TEST_F(LookPathTest, HostDefaultSearchPathIsTheSystemFolder) {
  ScopedEnv unset(std::string(SearchPathVariable()), std::nullopt);
  ASSERT_TRUE(MakeDirectories(At("Windows\\system32")).has_value());
  ASSERT_TRUE(WriteFile(At("Windows\\system32\\TASKKILL.EXE"), "MZ").has_value());
  ASSERT_TRUE(WriteFile(At("Windows\\notepad.exe"), "MZ").has_value());
  EXPECT_EQ(LookPath("taskkill"), "C:\\Windows\\system32\\TASKKILL.EXE");
  EXPECT_EQ(LookPath("notepad"), "C:\\Windows\\notepad.exe");
}
#endif

}  // namespace
}  // namespace glent::platform
