// The data folder's check under Wine. Wine 8 keeps no descriptor that is set
// (SetSecurityInfo succeeds, a later read returns a default descriptor), so
// these tests check what Wine can show: the descriptors the code builds,
// converted back to SDDL; how a descriptor is judged; and, through the seam
// that stands in for the file system's descriptors, which objects of a real
// folder tree the walk applies which descriptor to, and when it walks at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/security.h"
#include "platform/security_internal.h"

namespace glent::platform {
namespace {

using internal::ClassifyDescriptorSddl;

constexpr char kFolderSddl[] =
    "O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr char kInheritedFile[] = "O:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";
constexpr char kInheritedFolder[] =
    "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";
constexpr char kUser[] = "S-1-5-21-1-2-3-1001";

TEST(SecurityWinTest, TheDescriptorsBuilt) {
  EXPECT_EQ(internal::FolderDescriptorSddl().value_or("?"), kFolderSddl);
  EXPECT_EQ(internal::InheritedDescriptorSddl(false).value_or("?"), kInheritedFile);
  EXPECT_EQ(internal::InheritedDescriptorSddl(true).value_or("?"), kInheritedFolder);
}

TEST(SecurityWinTest, HowADescriptorIsJudged) {
  struct Case {
    std::string sddl;
    bool trusted_owner;
    bool others_can_write;
  };
  const std::string u = std::string("O:") + kUser;
  std::vector<Case> cases = {
      {kFolderSddl, true, false},
      {kInheritedFile, true, false},
      {"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;WD)", true, false},
      {u + "D:(A;;FA;;;SY)", false, false},
      {"O:S-1-5-32-545D:(A;;FA;;;SY)", false, false},  // the Users group as owner
      {"O:SYD:(A;;FA;;;WD)", true, true},
      {"O:SYD:(D;;FA;;;WD)(A;;FA;;;SY)", true, false},  // a deny takes nothing
      {"O:SYD:(A;OICIIO;FA;;;BU)", true, true},         // reaches what comes later
      {"O:SYD:(A;OICIIO;FA;;;CO)", true, false},        // the maker, who is trusted
      {"O:SYD:(A;OICIIO;FA;;;S-1-3-1)", true, true},    // CREATOR GROUP is not
      {"O:SYD:(AU;SA;0x1200a9;;;BU)", true, true},      // a type a DACL should not hold
      {"O:SY", true, true},                             // no DACL
      // (A NULL DACL cannot be written here: Wine's parser reads
      // "D:NO_ACCESS_CONTROL" as an empty DACL.)
      {"O:SYD:", true, false},  // an empty one
  };
  // Each right that changes an object, alone, for Users; read and execute not.
  for (const char* right :
       {"0x2", "0x4", "0x10", "0x40", "0x100", "0x10000", "0x40000", "0x80000", "GW", "GA"}) {
    cases.push_back({std::string("O:SYD:(A;;") + right + ";;;BU)", true, true});
  }
  cases.push_back({"O:SYD:(A;;0x1200a9;;;BU)(A;;GR;;;WD)(A;;GX;;;AU)", true, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sddl);
    auto state = ClassifyDescriptorSddl(c.sddl);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->trusted_owner, c.trusted_owner);
    EXPECT_EQ(state->others_can_write, c.others_can_write);
  }
  EXPECT_EQ(ClassifyDescriptorSddl(u + "D:").value().owner, kUser);
}

// Whether the process token has `name` enabled.
bool PrivilegeEnabled(const wchar_t* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  LUID luid{};
  LookupPrivilegeValueW(nullptr, name, &luid);
  PRIVILEGE_SET set{1, PRIVILEGE_SET_ALL_NECESSARY, {{luid, 0}}};
  BOOL enabled = FALSE;
  PrivilegeCheck(token, &set, &enabled);
  CloseHandle(token);
  return enabled != FALSE;
}

// A real folder tree under the temporary folder, whose descriptors come from
// a table (by file name) and whose applied descriptors are recorded.
class SecurityWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDirectory("security-walk-");
    ASSERT_TRUE(dir);
    root_ = *dir;
    folder_ = JoinPath(root_, "Glent");
    ASSERT_TRUE(MakeDirectories(JoinPath(folder_, "osquery.db")));
    for (const char* f : {"glent.conf", "uuid.txt", "lastTelemetryAttempt", "kept.txt",
                          "shared.txt", "osquery.db\\CURRENT"}) {
      ASSERT_TRUE(WriteFile(JoinPath(folder_, f), "x"));
    }
    sddl_ = {
        {"Glent", std::string("O:") + kUser + "D:(A;OICI;FA;;;WD)"},
        {"glent.conf", std::string("O:") + kUser + "D:(A;;FA;;;WD)"},
        {"uuid.txt", std::string("O:") + kUser + "D:AI(A;ID;FA;;;SY)"},
        {"lastTelemetryAttempt", kInheritedFile},
        {"kept.txt", kInheritedFile},
        {"shared.txt", "O:SYD:(A;;FA;;;BU)"},
        {"osquery.db", std::string("O:") + kUser + "D:(A;OICI;FA;;;WD)"},
        {"CURRENT", std::string("O:") + kUser + "D:(A;;FA;;;WD)"},
    };
    seam_.read_sddl = [this](std::string_view path) {
      std::string name = BaseName(path);
      auto it = sddl_.find(name);
      return it != sddl_.end() ? it->second : std::string(kInheritedFile);
    };
    seam_.on_apply = [this](std::string_view path, std::string_view sddl) {
      applied_.push_back(Relative(path) + " " + std::string(sddl));
      return fail_ != BaseName(path);
    };
    internal::SetSecuritySeamForTest(&seam_);
  }
  void TearDown() override {
    internal::SetSecuritySeamForTest(nullptr);
    (void)RemoveAll(root_);
  }
  std::string Relative(std::string_view path) const {
    std::string p(path);
    return p.substr(std::min(p.size(), root_.size() + 1));
  }

  std::string root_, folder_;
  std::map<std::string, std::string> sddl_;
  internal::SecuritySeam seam_;
  std::vector<std::string> applied_;
  std::string fail_;
};

TEST_F(SecurityWalkTest, AppliesTheFolderAndInheritedDescriptorsToWhatIsNotSafe) {
  auto check = SecureDataFolder(folder_);
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE(check->walked);
  EXPECT_TRUE(check->failures.empty()) << check->failures.front();
  const std::string inherited_dacl = std::string(kInheritedFile).substr(std::string("O:SY").size());
  EXPECT_EQ(applied_, (std::vector<std::string>{
                          std::string("Glent O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
                                      "(A;OICI;0x1200a9;;;BU)"),
                          std::string("Glent\\glent.conf ") + kInheritedFile,
                          std::string("Glent\\osquery.db ") + kInheritedFolder,
                          std::string("Glent\\osquery.db\\CURRENT ") + kInheritedFile,
                          "Glent\\shared.txt " + inherited_dacl,
                          std::string("Glent\\uuid.txt ") + kInheritedFile,
                      }));
  ASSERT_EQ(check->changes.size(), 6u);
  EXPECT_EQ(check->changes[0].what, Repair::kTakeOwnership);
  EXPECT_EQ(check->changes[0].previous_owner, kUser);
  EXPECT_EQ(check->changes[4].what, Repair::kResetAccess);
  EXPECT_EQ(check->changes[4].previous_owner, "S-1-5-18");
  EXPECT_TRUE(Stat(JoinPath(folder_, kFolderRecordName)));

  // The folder is safe now and the record holds: the next check only looks.
  sddl_["Glent"] = kFolderSddl;
  applied_.clear();
  auto again = SecureDataFolder(folder_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->walked);
  EXPECT_TRUE(applied_.empty());

  // The record alone does not do: a folder that is not safe any more is
  // secured and walked again.
  sddl_["Glent"] = std::string("O:") + kUser + "D:(A;OICI;FA;;;WD)";
  auto unsafe = SecureDataFolder(folder_);
  ASSERT_TRUE(unsafe);
  EXPECT_TRUE(unsafe->walked);
  ASSERT_FALSE(applied_.empty());
  EXPECT_EQ(applied_[0], "Glent O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
  sddl_["Glent"] = kFolderSddl;
  ASSERT_FALSE(SecureDataFolder(folder_)->walked);

  // A record that another user owns, or that others may change, does not count.
  for (const std::string& record_sddl :
       {std::string("O:") + kUser + "D:AI(A;ID;FA;;;SY)", std::string("O:SYD:(A;;FA;;;WD)")}) {
    SCOPED_TRACE(record_sddl);
    sddl_[std::string(kFolderRecordName)] = record_sddl;
    EXPECT_TRUE(SecureDataFolder(folder_)->walked);
  }
  sddl_.erase(std::string(kFolderRecordName));
  // Nor one whose text names another folder.
  ASSERT_TRUE(WriteFile(JoinPath(folder_, kFolderRecordName),
                        internal::FolderRecordText("volume 0 index 0")));
  EXPECT_TRUE(SecureDataFolder(folder_)->walked);
  EXPECT_FALSE(SecureDataFolder(folder_)->walked);
}

// The privileges that let SYSTEM take ownership are on while the check runs
// and as they were afterwards: overseer, started later, gets a copy of the
// token.
TEST_F(SecurityWalkTest, PrivilegesAreEnabledOnlyForTheCheck) {
  const wchar_t* names[] = {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME};
  for (const wchar_t* name : names) ASSERT_FALSE(PrivilegeEnabled(name)) << "enabled before";
  std::vector<bool> during;
  seam_.on_apply = [&](std::string_view, std::string_view) {
    for (const wchar_t* name : names) during.push_back(PrivilegeEnabled(name));
    return true;
  };
  ASSERT_TRUE(SecureDataFolder(folder_));
  ASSERT_FALSE(during.empty());
  for (bool on : during) EXPECT_TRUE(on);
  for (const wchar_t* name : names) EXPECT_FALSE(PrivilegeEnabled(name)) << "enabled after";
}

TEST_F(SecurityWalkTest, ARepairThatFailsIsReportedAndLeavesNoRecord) {
  fail_ = "glent.conf";
  auto check = SecureDataFolder(folder_);
  ASSERT_TRUE(check);
  ASSERT_EQ(check->failures.size(), 1u);
  EXPECT_NE(check->failures[0].find("glent.conf: set descriptor: "), std::string::npos)
      << check->failures[0];
  EXPECT_EQ(check->changes.size(), 5u);  // the rest was still repaired
  EXPECT_FALSE(Stat(JoinPath(folder_, kFolderRecordName)));

  // The folder itself failing is the check's error.
  fail_ = "Glent";
  auto refused = SecureDataFolder(folder_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("set descriptor"), std::string::npos);
}

TEST_F(SecurityWalkTest, AWalkPastItsEntryBoundStopsAndLeavesNoRecord) {
  auto check = internal::SecureFolderWithin(folder_, {.max_entries = 3});
  ASSERT_TRUE(check);
  ASSERT_EQ(check->failures.size(), 1u);
  EXPECT_EQ(check->failures[0],
            "the walk stopped at its bound (3 entries or 20000 ms); the rest was not looked at");
  EXPECT_EQ(check->entries, 3u);
  // The folder and at most the three entries looked at (which three is the
  // listing's choice).
  EXPECT_EQ(applied_.size(), check->changes.size());
  EXPECT_LE(applied_.size(), 4u);
  EXPECT_FALSE(Stat(JoinPath(folder_, kFolderRecordName)));

  // What a folder holds counts too: osquery.db and its CURRENT reach six
  // before uuid.txt.
  applied_.clear();
  auto nested = internal::SecureFolderWithin(folder_, {.max_entries = 6});
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->entries, 6u);
  EXPECT_EQ(nested->failures.size(), 1u);
  ASSERT_FALSE(applied_.empty());
  EXPECT_EQ(applied_.back().rfind("Glent\\shared.txt ", 0), 0u) << applied_.back();
}

TEST_F(SecurityWalkTest, AMissingFolderIsMadeAndWalked) {
  const std::string fresh = JoinPath(root_, "Fresh");
  sddl_["Fresh"] = kFolderSddl;
  auto check = SecureDataFolder(fresh);
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE(check->folder_created && check->walked);
  EXPECT_TRUE(applied_.empty());
  EXPECT_TRUE(Stat(fresh).value_or(FileInfo{}).is_directory);
  EXPECT_FALSE(SecureDataFolder(fresh)->walked);
}

}  // namespace
}  // namespace glent::platform
