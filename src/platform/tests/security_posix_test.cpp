// The data folder's check on the host, end to end: a drive C: whose
// C:\ProgramData\Glent holds entries that another user (uid 65534) planted,
// checked through their real owner and mode afterwards. Changing another
// user's files needs root, as CI runs; elsewhere these cases are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/security_internal.h"

namespace glent::platform {
namespace {

namespace fs = std::filesystem;

// Owner given to planted entries; the expected change lines below read "uid 65534", so changing
// this value means changing them too.
constexpr uid_t kOther = 65534;
// The folder as the code under test names it, in Windows form with a trailing backslash; every
// path in a change record starts with this text, e.g. "C:\\ProgramData\\Glent\\glent.conf".
constexpr char kFolder[] = "C:\\ProgramData\\Glent\\";

// Whole file as bytes; a file that cannot be opened reads as an empty string, because the stream
// then yields no characters.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SecurityPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Giving files to another uid with lchown needs root; skipping here leaves root_ empty, which
    // TearDown checks for.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's files";
    char pattern[] = "/tmp/security-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "ProgramData" / "Glent";
    // A folder beside the data folder under the same root, for link and hard-link targets whose
    // owner, mode and ctime must stay as planted.
    outside_ = root_ / "Users" / "mallory";
    fs::create_directories(outside_);
    // Kept so that TearDown can put the variable back after the test.
    old_sysroot_ = getenv("GLENT_SYSROOT") ? getenv("GLENT_SYSROOT") : "";
    setenv("GLENT_SYSROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // SetUp skipped before mkdtemp, so there is nothing to restore or remove.
    if (root_.empty()) return;
    setenv("GLENT_SYSROOT", old_sysroot_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A file or folder owned by `uid` with `mode`, as its maker left it.
  static void Plant(const fs::path& p, uid_t uid, mode_t mode, bool folder = false) {
    // A folder gets no file body; a file gets a line naming it, so a later read can show the
    // contents survived a takeover.
    if (folder) {
      fs::create_directories(p);
    } else {
      std::ofstream(p) << "planted " << p.filename().string() << "\n";
    }
    // An ASSERT in a helper returns only from the helper, so the test body goes on after a failed
    // chown or chmod. chmod runs last, so the mode is exactly `mode` whatever the umask.
    ASSERT_EQ(lchown(p.c_str(), uid, uid), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  }
  static void PlantLink(const fs::path& link, const fs::path& target, uid_t uid) {
    fs::create_symlink(target, link);
    // lchown changes the link itself, not its target, so the target keeps the owner it was planted
    // with.
    ASSERT_EQ(lchown(link.c_str(), uid, uid), 0);
  }
  static struct stat Lstat(const fs::path& p) {
    struct stat st {};
    // No link is followed. On failure the zeroed stat comes back, so comparisons against it fail
    // instead of crashing.
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  void ExpectOwnedAndMode(const fs::path& p, uid_t uid, mode_t mode) {
    const struct stat st = Lstat(p);
    EXPECT_EQ(st.st_uid, uid) << p;
    // The mask keeps the permission, set-id and sticky bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, mode) << p;
  }
  // Public entry with its default bounds; the bounded cases call internal::SecureFolderWithin
  // directly.
  static Result<FolderCheck> Check() { return SecureDataFolder(kFolder); }

  fs::path root_, data_, outside_;
  std::string old_sysroot_;
};

TEST_F(SecurityPosixTest, PlantedTreeIsTakenOverAndLinksAreRemovedWithoutFollowingThem) {
  Plant(data_, kOther, 0777, true);
  Plant(data_ / "glent.conf", kOther, 0666);
  Plant(data_ / "lastTelemetryAttempt", kOther, 0644);
  // Expected as 0755 afterwards: the set-id bits are dropped along with the old owner.
  Plant(data_ / "uuid.txt", kOther, 06755);  // set-id bits go with the owner
  Plant(data_ / "osquery.db", kOther, 0777, true);
  Plant(data_ / "osquery.db" / "CURRENT", kOther, 0666);
  // Expected as mode 0644 with "uid 0" as the previous owner: a mode repair without an owner
  // change.
  Plant(data_ / "shared.txt", 0, 0666);  // root's, but anyone may write it
  Plant(data_ / "kept.txt", 0, 0640);    // root's and safe: left as it is
  Plant(outside_ / "target", kOther, 0666);
  PlantLink(data_ / "log", outside_, kOther);
  PlantLink(data_ / "osquery.db" / "LOCK", outside_ / "target", kOther);
  PlantLink(data_ / "admin-link", outside_ / "target", 0);  // an administrator's
  // Hard links to files elsewhere: a user's, and root's that anyone may
  // write. Taking them over would change those files where they lie.
  Plant(outside_ / "own", kOther, 0666);
  Plant(outside_ / "roots", 0, 0666);
  // Each hard link shares an inode with a file in outside_; the check removes the name in the
  // folder and leaves the outside file's owner and mode as they were.
  fs::create_hard_link(outside_ / "own", data_ / "hard-own");
  fs::create_hard_link(outside_ / "roots", data_ / "hard-roots");
  const struct stat target_before = Lstat(outside_ / "target");
  const struct stat kept_before = Lstat(data_ / "kept.txt");

  auto check = Check();
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE(check->walked);
  // The streamed message is evaluated only when the expectation fails, and that happens only when
  // failures is not empty.
  EXPECT_TRUE(check->failures.empty()) << check->failures.front();

  ExpectOwnedAndMode(data_, 0, 0755);
  ExpectOwnedAndMode(data_ / "glent.conf", 0, 0644);
  ExpectOwnedAndMode(data_ / "lastTelemetryAttempt", 0, 0644);
  ExpectOwnedAndMode(data_ / "uuid.txt", 0, 0755);
  ExpectOwnedAndMode(data_ / "osquery.db", 0, 0755);
  ExpectOwnedAndMode(data_ / "osquery.db" / "CURRENT", 0, 0644);
  ExpectOwnedAndMode(data_ / "shared.txt", 0, 0644);
  ExpectOwnedAndMode(data_ / "kept.txt", 0, 0640);
  EXPECT_EQ(Lstat(data_ / "glent.conf").st_gid, getegid());
  EXPECT_EQ(Read(data_ / "glent.conf"), "planted glent.conf\n");  // taken over, not emptied
  // Both chown and chmod update ctime, so an unchanged ctime shows kept.txt was not touched.
  EXPECT_EQ(Lstat(data_ / "kept.txt").st_ctim.tv_nsec, kept_before.st_ctim.tv_nsec);
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "log")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "osquery.db" / "LOCK")));
  EXPECT_TRUE(fs::is_symlink(data_ / "admin-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "hard-own")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "hard-roots")));
  ExpectOwnedAndMode(outside_ / "own", kOther, 0666);
  ExpectOwnedAndMode(outside_ / "roots", 0, 0666);
  // The links' targets outside are untouched.
  const struct stat target_after = Lstat(outside_ / "target");
  EXPECT_EQ(target_after.st_uid, kOther);
  EXPECT_EQ(target_after.st_mode, target_before.st_mode);
  EXPECT_EQ(target_after.st_ctim.tv_nsec, target_before.st_ctim.tv_nsec);

  // Repair kinds are compared as their integer values, so reordering the Repair enumerators
  // changes the expected list.
  std::vector<std::string> changed;
  for (const auto& c : check->changes) {
    changed.push_back(std::to_string(static_cast<int>(c.what)) + " " + c.path + " " +
                      c.previous_owner);
  }
  std::vector<std::string> want = {
      "1 C:\\ProgramData\\Glent\\ uid 65534",
      "1 C:\\ProgramData\\Glent\\glent.conf uid 65534",
      "1 C:\\ProgramData\\Glent\\lastTelemetryAttempt uid 65534",
      "3 C:\\ProgramData\\Glent\\log uid 65534",
      "1 C:\\ProgramData\\Glent\\osquery.db uid 65534",
      "1 C:\\ProgramData\\Glent\\osquery.db\\CURRENT uid 65534",
      "3 C:\\ProgramData\\Glent\\osquery.db\\LOCK uid 65534",
      "2 C:\\ProgramData\\Glent\\shared.txt uid 0",
      "4 C:\\ProgramData\\Glent\\hard-own uid 65534",
      "4 C:\\ProgramData\\Glent\\hard-roots uid 0",
      "1 C:\\ProgramData\\Glent\\uuid.txt uid 65534",
  };
  // Both lists are sorted, because the walk follows the file system's listing order.
  std::sort(changed.begin(), changed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(changed, want);

  // The record of the walk is the service's and lets the next start skip.
  ExpectOwnedAndMode(data_ / std::string(kFolderRecordName), 0, 0644);
  // The record and the folder now hold, so this check must skip the walk and report no changes.
  auto again = Check();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->walked);
  EXPECT_TRUE(again->changes.empty());
}

// Each of the record's conditions, and the folder's own descriptor: broken
// one at a time after a walk, the next check walks again (and repairs).
TEST_F(SecurityPosixTest, AWalkIsSkippedOnlyWhileTheFolderAndItsRecordHold) {
  const fs::path record = data_ / std::string(kFolderRecordName);
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  // Each case breaks exactly one condition; "nothing spoiled" is the control, for which the next
  // check must not walk.
  const std::vector<Case> cases = {
      {"nothing spoiled", [] {}},
      {"folder writable by others", [&] { ASSERT_EQ(chmod(data_.c_str(), 0777), 0); }},
      {"folder owned by another user", [&] { ASSERT_EQ(chown(data_.c_str(), kOther, 0), 0); }},
      {"record owned by another user", [&] { ASSERT_EQ(chown(record.c_str(), kOther, 0), 0); }},
      {"record writable by others", [&] { ASSERT_EQ(chmod(record.c_str(), 0666), 0); }},
      {"record text changed", [&] { std::ofstream(record) << "Glent data folder secured\n"; }},
      {"record missing", [&] { fs::remove(record); }},
      {"record a link to a good copy",
       [&] {
         // The record becomes a link to a copy with the right owner, mode and text; a walk is
         // still expected, so a link does not count as the record.
         fs::copy_file(record, data_ / "copy");
         fs::remove(record);
         fs::create_symlink(data_ / "copy", record);
       }},
      {"folder made anew, record copied",
       [&] {
         // The text is correct, but the folder is a new one, so a walk is expected: matching text
         // alone is not enough.
         const std::string text = Read(record);
         fs::remove_all(data_);
         fs::create_directories(data_);
         ASSERT_EQ(chmod(data_.c_str(), 0755), 0);
         std::ofstream(record) << text;
         ASSERT_EQ(chmod(record.c_str(), 0644), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts without the folder, so the first check must create it and walk.
    fs::remove_all(data_, ec);
    auto first = Check();
    ASSERT_TRUE(first && first->walked && first->folder_created);
    ASSERT_FALSE(Check()->walked);
    c.spoil();
    auto next = Check();
    ASSERT_TRUE(next) << next.error().message();
    // Only the control case may skip the walk.
    EXPECT_EQ(next->walked, std::string(c.name) != "nothing spoiled");
    ExpectOwnedAndMode(data_, 0, 0755);
    EXPECT_FALSE(Check()->walked);  // and after that walk the record holds again
  }
}

TEST_F(SecurityPosixTest, TheFolderItself) {
  // Missing: made with its mode.
  const mode_t old_umask = umask(077);
  auto made = Check();
  umask(old_umask);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->folder_created && made->walked);
  ExpectOwnedAndMode(data_, 0, 0755);

  // A link a user made in its place: removed and the folder made; the
  // folder it named is left as it was.
  fs::remove_all(data_);
  Plant(outside_ / "conf", kOther, 0666);
  // A user-owned link stands where the folder should be, pointing at outside_.
  PlantLink(data_, outside_, kOther);
  auto relinked = Check();
  ASSERT_TRUE(relinked) << relinked.error().message();
  EXPECT_TRUE(relinked->folder_created);
  ASSERT_FALSE(relinked->changes.empty());
  // The first repair is the link's removal; the folder is made after it.
  EXPECT_EQ(relinked->changes[0].what, Repair::kRemoveLink);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(data_)));
  ExpectOwnedAndMode(outside_ / "conf", kOther, 0666);
  // The record was not written through the link into the folder it named.
  EXPECT_FALSE(fs::exists(outside_ / std::string(kFolderRecordName)));

  // An administrator's link, or a file: refused, nothing followed.
  fs::remove_all(data_);
  PlantLink(data_, outside_, 0);
  auto admin_link = Check();
  // A root-owned link is refused outright instead of being removed, and the error names it as a
  // link.
  ASSERT_FALSE(admin_link);
  EXPECT_NE(admin_link.error().message().find("is a link"), std::string::npos);
  ExpectOwnedAndMode(outside_ / "conf", kOther, 0666);
  fs::remove(data_);
  // A plain file owned by another user in the folder's place is refused too.
  Plant(data_, kOther, 0666);
  EXPECT_FALSE(Check());
}

TEST_F(SecurityPosixTest, AWalkPastItsDepthBoundRepairsWhatItReachedAndLeavesNoRecord) {
  fs::path deep = data_;
  // The loop runs kMaxFolderDepth + 1 times, so the last folder lies one level past the bound.
  for (int i = 0; i <= kMaxFolderDepth; ++i) deep /= "d";
  fs::create_directories(deep);
  Plant(deep / "too-deep", kOther, 0666);
  Plant(data_ / "d" / "shallow", kOther, 0666);
  auto check = Check();
  ASSERT_TRUE(check);
  ASSERT_EQ(check->failures.size(), 1u);
  EXPECT_NE(check->failures[0].find("deeper than 32 folders"), std::string::npos)
      << check->failures[0];
  // Entries within the bound are still repaired even though the walk reported a failure.
  ExpectOwnedAndMode(data_ / "d" / "shallow", 0, 0644);
  ExpectOwnedAndMode(deep / "too-deep", kOther, 0666);
  EXPECT_FALSE(fs::exists(data_ / std::string(kFolderRecordName)));
  EXPECT_TRUE(Check()->walked);
}

TEST_F(SecurityPosixTest, AWalkPastItsEntryOrTimeBoundStopsAndLeavesNoRecord) {
  Plant(data_, kOther, 0777, true);
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) Plant(data_ / name, kOther, 0666);
  // Six planted files against a bound of four entries. The failure text names both bounds in
  // force, the entry count and the time limit.
  auto check = internal::SecureFolderWithin(kFolder, {.max_entries = 4});
  ASSERT_TRUE(check);
  ASSERT_EQ(check->failures.size(), 1u);
  EXPECT_EQ(check->failures[0],
            "the walk stopped at its bound (4 entries or 20000 ms); the rest was not looked at");
  EXPECT_EQ(check->entries, 4u);
  // Which four the listing gave first is the file system's choice.
  auto taken_over = [&] {
    int n = 0;
    // Counts how many of the six are now root's, whichever ones the listing reached first.
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) n += Lstat(data_ / name).st_uid == 0;
    return n;
  };
  EXPECT_EQ(taken_over(), 4);
  EXPECT_FALSE(fs::exists(data_ / std::string(kFolderRecordName)));

  // A negative time limit has already passed when the walk starts, so it looks at zero entries and
  // the count stays at four.
  auto timed_out = internal::SecureFolderWithin(kFolder, {.time = std::chrono::milliseconds(-1)});
  ASSERT_TRUE(timed_out);
  ASSERT_EQ(timed_out->failures.size(), 1u);
  EXPECT_EQ(timed_out->entries, 0u);
  EXPECT_EQ(taken_over(), 4);
  EXPECT_FALSE(fs::exists(data_ / std::string(kFolderRecordName)));

  // With the default bounds the walk reaches every entry and finishes without failures.
  auto whole = Check();
  ASSERT_TRUE(whole && whole->failures.empty());
  EXPECT_EQ(taken_over(), 6);
}

// What a folder holds counts against the bound of the folder around it.
TEST_F(SecurityPosixTest, EntriesInsideAFolderCountAgainstTheBound) {
  Plant(data_, kOther, 0777, true);
  Plant(data_ / "a", kOther, 0777, true);
  for (const char* name : {"x", "y", "z"}) Plant(data_ / "a" / name, kOther, 0666);
  Plant(data_ / "b", kOther, 0666);
  // The expected results show a and its three entries used up all four, so b was never reached and
  // keeps its planted owner and mode.
  auto check = internal::SecureFolderWithin(kFolder, {.max_entries = 4});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->entries, 4u);
  EXPECT_EQ(check->failures.size(), 1u);
  ExpectOwnedAndMode(data_ / "a" / "z", 0, 0644);
  ExpectOwnedAndMode(data_ / "b", kOther, 0666);
  EXPECT_FALSE(fs::exists(data_ / std::string(kFolderRecordName)));
}

}  // namespace
}  // namespace glent::platform
