/*
 * Checks OwnerOnlyFile through its use. A created file is kept only after Commit, and Create
 * refuses an existing path and leaves it untouched. The protection is checked per platform: mode
 * 0600 and refusal of links on the host, and the descriptor's access entries on Windows. Each test
 * gets its own temporary directory from SetUp, and TearDown removes it.
 */
#include "internal/bundle/owner_only_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/path.h"

#if defined(_WIN32)
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_path.h"
#endif

namespace glent::bundle {
namespace {

class OwnerOnlyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> dir = platform::MakeTempDirectory("owner-only-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = *dir;
  }
  // Removal errors are ignored; the directory is a temporary one.
  void TearDown() override { (void)platform::RemoveAll(dir_); }
  std::string In(std::string_view name) const { return platform::JoinPath(dir_, name); }
  std::string dir_;
};

TEST_F(OwnerOnlyFileTest, WritesAndKeepsOnlyWhenCommitted) {
  {
    Result<OwnerOnlyFile> file = OwnerOnlyFile::Create(In("kept.zip"));
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->Write("abc"));
    ASSERT_TRUE(file->Commit());
  }
  Result<platform::FileInfo> kept = platform::Stat(In("kept.zip"));
  ASSERT_TRUE(kept);
  // Size 3 shows the committed bytes, "abc", reached the file.
  EXPECT_EQ(kept->size, 3);
  {
    Result<OwnerOnlyFile> file = OwnerOnlyFile::Create(In("dropped.zip"));
    ASSERT_TRUE(file);
    // Leaving the scope without Commit must remove the half-written file.
    ASSERT_TRUE(file->Write("half"));
  }
  EXPECT_FALSE(platform::Stat(In("dropped.zip")));
}

TEST_F(OwnerOnlyFileTest, NeverReplacesWhatIsThere) {
  ASSERT_TRUE(platform::WriteFile(In("there.zip"), "keep me"));
  Result<OwnerOnlyFile> file = OwnerOnlyFile::Create(In("there.zip"));
  ASSERT_FALSE(file);
  // The refusal must be kAlreadyExists, not some other failure.
  EXPECT_TRUE(file.error().Is(ErrorKind::kAlreadyExists)) << file.error().message();
  Result<platform::FileInfo> info = platform::Stat(In("there.zip"));
  ASSERT_TRUE(info);
  // 7 bytes: "keep me" is still there, so Create did not truncate it.
  EXPECT_EQ(info->size, 7);
}

#if !defined(_WIN32)
// Mode 0600 whatever the umask, and a link at the path is refused rather
// than followed, even one that points nowhere yet.
TEST_F(OwnerOnlyFileTest, HostModeAndLinks) {
  // With umask 0 a file created with wider permissions would keep them, so 0600 here must come
  // from the code itself; the old mask is restored at once.
  const mode_t old = ::umask(0);
  Result<OwnerOnlyFile> file = OwnerOnlyFile::Create(In("b.zip"));
  ::umask(old);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Commit());
  struct stat st {};
  ASSERT_EQ(::stat(platform::HostPath(In("b.zip"))->c_str(), &st), 0);
  // 07777 keeps the permission bits plus setuid, setgid and sticky, so any extra bit fails the
  // check.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::string target = *platform::HostPath(In("elsewhere"));
  // The link's target does not exist yet; a Create that followed the link would make it.
  ASSERT_EQ(::symlink(target.c_str(), platform::HostPath(In("link.zip"))->c_str()), 0);
  EXPECT_FALSE(OwnerOnlyFile::Create(In("link.zip")));
  // The target still does not exist, so nothing was created through the link.
  EXPECT_NE(::access(target.c_str(), F_OK), 0);
}
#else
// The descriptor the file is created with, checked in memory: Wine keeps
// no descriptor on its files, so what a file carries only real Windows
// shows.
TEST_F(OwnerOnlyFileTest, ProtectedDaclOfThreeAces) {
  // Built for a sample user SID, then parsed with the Windows API to check its structure.
  const std::string sddl = OwnerOnlySddl("S-1-5-21-1-2-3-1001");
  std::wstring wide(sddl.begin(), sddl.end());
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1,
                                                                   &sd, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  // Protected: the DACL takes no inherited entries from the parent folder.
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 3);
  // Expected order: LocalSystem, Administrators, then the given user.
  const char* const sids[] = {"S-1-5-18", "S-1-5-32-544", "S-1-5-21-1-2-3-1001"};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Each entry is an allow entry granting full file access.
    EXPECT_EQ(allowed->Mask, FILE_ALL_ACCESS);
    LPSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(&allowed->SidStart, &text));
    EXPECT_STREQ(text, sids[i]);
    // The string from ConvertSidToStringSidA and the descriptor are both freed with LocalFree.
    LocalFree(text);
  }
  LocalFree(sd);
}
#endif

}  // namespace
}  // namespace glent::bundle
