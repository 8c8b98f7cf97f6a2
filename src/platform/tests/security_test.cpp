// The data folder check's decision and its Event Log lines, the same on both
// builds.
#include "platform/security.h"

#include <gtest/gtest.h>

#include <string>

namespace glent::platform {
namespace {

// Rows with three values leave other_names at its default. A link is removed only when its owner
// is not trusted; with a trusted owner it is judged like a file. When other_names is set, an
// untrusted owner or write access for others gives kRemoveName instead of taking ownership or
// resetting access.
TEST(DecideRepairTest, EveryCombination) {
  struct Case {
    EntryState entry;
    Repair want;
  };
  const Case cases[] = {
      // {is_link, trusted_owner, others_can_write, other_names}
      {{false, true, false}, Repair::kNone},
      {{false, true, true}, Repair::kResetAccess},
      {{false, false, false}, Repair::kTakeOwnership},
      {{false, false, true}, Repair::kTakeOwnership},
      {{true, false, false}, Repair::kRemoveLink},
      {{true, false, true}, Repair::kRemoveLink},
      {{true, true, false}, Repair::kNone},
      {{true, true, true}, Repair::kResetAccess},
      // A file with other names loses this one rather than be changed.
      {{false, false, false, true}, Repair::kRemoveName},
      {{false, true, true, true}, Repair::kRemoveName},
      {{false, true, false, true}, Repair::kNone},
  };
  for (const Case& c : cases) {
    // The trace labels a failing row with its four flags printed as digits, such as 0110 for a
    // trusted owner that others can write to.
    SCOPED_TRACE(testing::Message() << c.entry.is_link << c.entry.trusted_owner
                                    << c.entry.others_can_write << c.entry.other_names);
    EXPECT_EQ(DecideRepair(c.entry), c.want);
  }
}

TEST(DescribeFolderCheckTest, SaysWhatChangedAndWhatFailedAndNothingOtherwise) {
  constexpr char kFolder[] = "C:\\ProgramData\\Glent\\";
  FolderCheck quiet;
  quiet.walked = true;
  quiet.entries = 300;
  // A walk over 300 entries with no changes and no failures gives no lines at all, so a clean
  // start logs nothing.
  EXPECT_TRUE(DescribeFolderCheck(kFolder, quiet).empty());

  FolderCheck check;
  check.walked = true;
  check.changes = {{Repair::kTakeOwnership, "C:\\ProgramData\\Glent\\glent.conf", "uid 65534"},
                   {Repair::kRemoveLink, "C:\\ProgramData\\Glent\\log", "S-1-5-21-1-2-3-1001"},
                   {Repair::kResetAccess, "C:\\ProgramData\\Glent\\x", "S-1-5-18"}};
  check.failures = {"C:\\ProgramData\\Glent\\y: chown: operation not permitted"};
  // Changes and failures give one line each, the warning first. Three changes give "3 entries were
  // not safe". A reset keeps the owner, so its line reads "owner" where the other repairs read
  // "owner was".
  const auto lines = DescribeFolderCheck(kFolder, check);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, EventType::kWarning);
  EXPECT_EQ(lines[0].second,
            "Secured the data folder C:\\ProgramData\\Glent\\: 3 entries were not safe: took "
            "ownership of C:\\ProgramData\\Glent\\glent.conf (owner was uid 65534); removed the "
            "link C:\\ProgramData\\Glent\\log (owner was S-1-5-21-1-2-3-1001); reset the access "
            "rules of C:\\ProgramData\\Glent\\x (owner S-1-5-18)");
  EXPECT_EQ(lines[1].first, EventType::kError);
  EXPECT_EQ(lines[1].second,
            "Could not secure 1 entries in the data folder C:\\ProgramData\\Glent\\: "
            "C:\\ProgramData\\Glent\\y: chown: operation not permitted; starting anyway, and "
            "trying again at the next start");

  // When the folder itself cannot be secured, the error line has no entry count and names the
  // folder's own reason.
  const auto refused = DescribeFolderCheck(kFolder, Fail("C:\\ProgramData\\Glent\\ is a link"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].first, EventType::kError);
  EXPECT_EQ(refused[0].second,
            "Could not secure the data folder C:\\ProgramData\\Glent\\: C:\\ProgramData\\Glent\\ "
            "is a link; starting anyway, and trying again at the next start");
}

TEST(DescribeFolderCheckTest, ListsAtMostTwentyEntriesAndCountsTheRest) {
  FolderCheck check;
  for (int i = 0; i < 25; ++i) {
    std::string name = "f";  // (g++ 12 misjudges "f" + std::to_string(i) under -Werror=restrict)
    name += std::to_string(i);
    check.changes.push_back({Repair::kTakeOwnership, name, "uid 1"});
  }
  const auto lines = DescribeFolderCheck("C:\\D\\", check);
  ASSERT_EQ(lines.size(), 1u);
  // With 25 changes, the line lists f0 to f19 and counts the other 5 as "and 5 more". The next
  // check confirms that f20 is never named.
  EXPECT_NE(lines[0].second.find("f19 (owner was uid 1); and 5 more"), std::string::npos)
      << lines[0].second;
  EXPECT_EQ(lines[0].second.find("f20"), std::string::npos);
}

}  // namespace
}  // namespace glent::platform
