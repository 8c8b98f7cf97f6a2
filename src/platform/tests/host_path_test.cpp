// How Windows path texts land on the Linux host.
#include "platform/host_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/tests/test_root.h"

namespace glent::platform {
namespace {

using testing::ScopedEnv;

// Each test gets its own sysroot (folder()) and may change the current
// folder; the old one comes back afterwards.
class HostPathTest : public testing::TestRootFixture {
 protected:
  void SetUp() override {
    TestRootFixture::SetUp();
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    saved_cwd_ = buffer;
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    TestRootFixture::TearDown();
  }
  // `relative` below the sysroot on the host.
  std::string Host(std::string_view relative) const {
    return relative.empty() ? folder() : folder() + "/" + std::string(relative);
  }

 private:
  std::string saved_cwd_;
};

TEST_F(HostPathTest, MapsWindowsTextsOntoTheHost) {
  // Run from outside the sysroot, where relative paths stay the host's.
  ASSERT_EQ(::chdir("/"), 0);
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Glent\\roots.pem", Host("Program Files/Glent/roots.pem")},
      {"c:\\x", Host("x")},
      {"C:\\", Host("")},
      {"C:", Host("")},
      {"C:x\\y", Host("x/y")},
      {"C:/a//b/", Host("a/b")},
      {"C:\\a\\.\\b\\..\\c", Host("a/c")},
      // ".." stops at the root of the drive, as on Windows.
      {"C:\\..\\..\\etc\\passwd", Host("etc/passwd")},
      {"C:..\\x", Host("x")},
      // Elements map as Windows reads them: an inner element loses one
      // trailing dot, the last its trailing dots and spaces.
      {"C:\\Program Files.\\Glent\\evil.exe", Host("Program Files/Glent/evil.exe")},
      {"C:\\Program Files \\x. . ", Host("Program Files /x")},
      {"C:\\a..\\b", Host("a./b")},
      {"/usr/bin/chromium", "/usr/bin/chromium"},
      {"\\usr\\bin\\chromium", "/usr/bin/chromium"},
      {JoinPath(folder(), "profile"), folder() + "/profile"},
      {"rel\\x", "rel/x"},
      {"\\\\.\\pipe\\glent.em", Host("pipe/glent.em")},
      {"//./PIPE/glent.em", Host("pipe/glent.em")},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto host = HostPath(c.in);
    ASSERT_TRUE(host) << c.in << ": " << host.error().message();
    EXPECT_EQ(*host, c.want) << c.in;
  }
}

TEST_F(HostPathTest, RefusesPlacesTheHostDoesNotHave) {
  const std::string refused[] = {"D:\\x", "d:", "\\\\server\\share\\x", "//server/share",
                                 "\\\\?\\C:\\x", "\\\\.\\pipe\\", "\\\\.\\pipe\\..",
                                 "\\\\.\\pipe\\a\\b", "\\\\.\\pipe\\a/b", "\\\\.\\COM1",
                                 // "..." loses one dot and stays a name "..",
                                 // which the host would climb.
                                 "C:\\a\\...\\b", std::string("C:\\a\0b", 6)};
  for (const std::string& bad : refused) {
    auto host = HostPath(bad);
    ASSERT_FALSE(host) << bad << " -> " << *host;
    EXPECT_EQ(host.error().kind(), ErrorKind::kInvalidArgument) << bad;
  }
  auto stat = Stat("D:\\x");
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error().message(), "stat D:\\x: drive D: is not available on this host");
  EXPECT_EQ(stat.error().kind(), ErrorKind::kInvalidArgument);
}

TEST_F(HostPathTest, SysrootVariable) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> want;  // nullopt: refused
  };
  const Case cases[] = {
      {std::nullopt, std::string(kDefaultSysroot) + "/x"},
      {"", std::string(kDefaultSysroot) + "/x"},
      {"/srv/root/", "/srv/root/x"},
      {"/srv/root", "/srv/root/x"},
      {"/", "/x"},
      {"relative/root", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env("GLENT_SYSROOT", c.value);
    auto host = HostPath("C:\\x");
    const std::string shown = c.value.value_or("(unset)");
    if (c.want) {
      ASSERT_TRUE(host) << shown << ": " << host.error().message();
      EXPECT_EQ(*host, *c.want) << shown;
    } else {
      ASSERT_FALSE(host) << shown;
      EXPECT_EQ(host.error().kind(), ErrorKind::kInvalidArgument);
    }
  }
}

TEST_F(HostPathTest, MapsHostPathsBack) {
  const std::string sibling = folder() + "-sibling/x";  // shares the prefix only
  struct Case {
    std::string host;
    std::string want;
  };
  const Case cases[] = {
      {Host(""), "C:\\"},
      {Host("ProgramData/Glent"), "C:\\ProgramData\\Glent"},
      {"/usr/bin", "/usr/bin"},
      {sibling, sibling},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsPathFromHost(c.host), c.want) << c.host;
}

TEST_F(HostPathTest, RelativePathsFollowTheCurrentFolderInsideDriveC) {
  ASSERT_TRUE(MakeDirectories("C:\\work\\sub"));
  ASSERT_TRUE(WriteFile("C:\\work\\sub\\here.txt", "x"));
  ASSERT_EQ(::chdir(Host("work/sub").c_str()), 0);

  auto cwd = CurrentDirectory();
  ASSERT_TRUE(cwd) << cwd.error().message();
  EXPECT_EQ(*cwd, "C:\\work\\sub");

  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"here.txt", Host("work/sub/here.txt")},
      {"..\\other", Host("work/other")},
      {"..\\..\\..\\..\\etc", Host("etc")},
      {"C:y", Host("work/sub/y")},
      {"C:\\y", Host("y")},
  };
  for (const auto& c : cases) {
    auto host = HostPath(c.in);
    ASSERT_TRUE(host) << c.in << ": " << host.error().message();
    EXPECT_EQ(*host, c.want) << c.in;
  }
  EXPECT_TRUE(Stat("here.txt"));
}

TEST_F(HostPathTest, SysrootThroughASymbolicLink) {
  // The host names its current folder without links; the mapping back must
  // still recognise it as drive C:.
  ASSERT_TRUE(MakeDirectories("C:\\real\\inside"));
  const std::string link = Host("link");
  ASSERT_EQ(::symlink(Host("real").c_str(), link.c_str()), 0);
  ScopedEnv env("GLENT_SYSROOT", link);
  ASSERT_EQ(::chdir((link + "/inside").c_str()), 0);
  auto cwd = CurrentDirectory();
  ASSERT_TRUE(cwd) << cwd.error().message();
  EXPECT_EQ(*cwd, "C:\\inside");
}

TEST_F(HostPathTest, NewFilesArePrivateToTheOwner) {
  const mode_t old_mask = ::umask(0);  // the modes asked for, unfiltered
  ASSERT_TRUE(CreateFileIfMissing("C:\\marker"));
  ASSERT_TRUE(WriteFile("C:\\state", "x"));
  ASSERT_TRUE(MakeDirectories("C:\\data\\sub"));
  ::umask(old_mask);
  struct Case {
    std::string host;
    mode_t want;
  };
  const Case cases[] = {{Host("marker"), 0600},
                        {Host("state"), 0600},
                        {Host("data"), 0755},
                        {Host("data/sub"), 0755}};
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat(c.host.c_str(), &st), 0) << c.host;
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.host;
  }
  // An existing file keeps its mode as well as its content.
  ASSERT_EQ(::chmod(Host("state").c_str(), 0644), 0);
  ASSERT_TRUE(CreateFileIfMissing("C:\\state"));
  struct stat st {};
  ASSERT_EQ(::stat(Host("state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(HostPathTest, RemoveAllRemovesLinksNotWhatTheyNameAndKeepsErrorsInWindowsTerms) {
  ASSERT_TRUE(MakeDirectories("C:\\outside\\keep"));
  ASSERT_TRUE(WriteFile("C:\\outside\\keep\\precious", "x"));
  ASSERT_TRUE(MakeDirectories("C:\\tree"));
  ASSERT_EQ(::symlink(Host("outside").c_str(), Host("tree/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(Host("outside").c_str(), Host("link1").c_str()), 0);
  ASSERT_EQ(::symlink(Host("outside").c_str(), Host("link2").c_str()), 0);

  ASSERT_TRUE(RemoveAll("C:\\tree"));
  // A trailing separator names the link itself, not the folder behind it,
  // in both spellings.
  ASSERT_TRUE(RemoveAll("C:\\link1\\"));
  ASSERT_TRUE(RemoveAll(Host("link2") + "/"));
  EXPECT_TRUE(Stat("C:\\outside\\keep\\precious"));
  EXPECT_FALSE(Stat("C:\\tree"));
  for (const char* link : {"link1", "link2"}) {
    struct stat st {};
    EXPECT_NE(::lstat(Host(link).c_str(), &st), 0) << link;
  }

  // A folder that may not be changed: the error names the Windows path of
  // the entry that stayed, never the host path.
  ASSERT_TRUE(MakeDirectories("C:\\locked\\inner"));
  ASSERT_TRUE(WriteFile("C:\\locked\\inner\\f", "x"));
  ASSERT_EQ(::chmod(Host("locked/inner").c_str(), 0555), 0);
  if (::geteuid() != 0) {  // root ignores the mode
    auto removed = RemoveAll("C:\\locked");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), ErrorKind::kPermissionDenied);
    EXPECT_EQ(removed.error().message(), "remove C:\\locked\\inner\\f: permission denied");
  }
  ASSERT_EQ(::chmod(Host("locked/inner").c_str(), 0755), 0);
}

}  // namespace
}  // namespace glent::platform
