// The local checkups and the table (both builds; under Wine the install and
// data folders are the prefix's real ones, so each case removes what it
// made).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "internal/cli/checkups.h"
#include "internal/cli/checkups_internal.h"
#include "internal/cli/tests/report_capture.h"
#include "internal/helpers/paths.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/tests/test_root.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "platform/host_path.h"
#endif

namespace glent::cli {
namespace {

using namespace std::chrono_literals;
using testing::ReportCapture;
using Lines = std::vector<std::string>;

// Kept in name order: the contents checkup reports what it finds in this order, and the tests
// build their expected lines from this array.
const char* const kNine[] = {"enrollui.exe", "glent-agent.exe",       "glent-cli.exe",
                             "ignition.exe", "osquery-glent.ext.exe", "osqueryd.exe",
                             "overseer.exe", "refresher.exe",         "roots.pem"};

class LocalCheckupsTest : public platform::testing::TestRootFixture {
 protected:
  void SetUp() override {
    TestRootFixture::SetUp();
    // Both folders are made first so each case can write into them; Clean then clears whatever an
    // earlier run may have left.
    ASSERT_TRUE(platform::MakeDirectories(helpers::kInstallFolder));
    ASSERT_TRUE(platform::MakeDirectories(helpers::kDataFolder));
    Clean();
  }
  void TearDown() override {
    Clean();
    TestRootFixture::TearDown();
  }
  void Clean() {
    // Removal results are ignored because most of these names do not exist when Clean runs.
    for (const char* name : kNine) (void)platform::RemoveAll(Install(name));
    // These are the names that cases create beyond the nine: the other spelling, the extra file
    // and the folder.
    for (const char* name : {"Enrollui.exe", "notes.txt", "plugins"}) {
      (void)platform::RemoveAll(Install(name));
    }
    (void)platform::RemoveAll(Data("log"));
    (void)platform::RemoveAll(Data("glent.conf"));
  }
  static std::string Install(std::string_view name) {
    return platform::JoinPath(helpers::kInstallFolder, name);
  }
  static std::string Data(std::string_view name) {
    return platform::JoinPath(helpers::kDataFolder, name);
  }
  // Sets the access and modification times to the same value, so the log checkup sees a time the
  // test chose.
  static void Touch(const std::string& path, platform::FileTime time, std::string_view bytes = "") {
    ASSERT_TRUE(platform::WriteFile(path, bytes));
    ASSERT_TRUE(platform::SetFileTimes(path, time, time));
  }
};

// The table holds eight checkups in a fixed order, each with a callable check; the first one
// reports Windows and returns no hint.
TEST_F(LocalCheckupsTest, TableOrder) {
  const std::vector<Checkup>& table = Checkups();
  const char* titles[] = {
      "Check platform", "Directory contents", "Check config file", "Check communication with Glent",
      "Check version",  "Check logs",         "Check node key",    "Check Glent endpoint metadata"};
  ASSERT_EQ(table.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(table[i].Title, titles[i]);
    EXPECT_TRUE(table[i].Check) << titles[i];
  }
  ReportCapture capture;
  const CheckResult r = table[0].Check();
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.hint, "");
  EXPECT_EQ(capture.Lines(), Lines{"SUCCESS: Platform: Windows"});
}

TEST_F(LocalCheckupsTest, ContentsFoundInNameOrderThenUsedUp) {
  for (const char* name : kNine) ASSERT_TRUE(platform::WriteFile(Install(name), "x"));
  ASSERT_TRUE(platform::WriteFile(Install("notes.txt"), "x"));
  // The checkup shares this set and removes each name it finds, so after one run the set is empty.
  auto files = std::make_shared<FileSet>(makeExpectedFiles());
  const CheckFunc check = getContentsCheckup(files);
  {
    ReportCapture capture;
    // All nine are found, one line each in name order, and the extra notes.txt is not reported.
    const CheckResult r = check();
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.hint, "");
    Lines expected;
    for (const char* name : kNine) expected.push_back(std::string("SUCCESS: ") + name + " found");
    EXPECT_EQ(capture.Lines(), expected);
    EXPECT_TRUE(files->empty());
  }
  ReportCapture again;
  // With nothing left to look for, the second run passes and prints nothing.
  EXPECT_TRUE(check().passed);
  EXPECT_EQ(again.text(), "");
}

TEST_F(LocalCheckupsTest, ContentsMissingAndCaseDifferentNamesThenOnlyThoseAgain) {
  for (const char* name : kNine) {
    if (std::string_view(name) == "enrollui.exe" || std::string_view(name) == "overseer.exe")
      continue;
    ASSERT_TRUE(platform::WriteFile(Install(name), "x"));
  }
  // A name that differs from the expected one only in case does not satisfy it.
  ASSERT_TRUE(platform::WriteFile(Install("Enrollui.exe"), "x"));
  ASSERT_TRUE(platform::MakeDirectories(Install("overseer.exe")));  // a folder counts
  const CheckFunc check = getContentsCheckup(std::make_shared<FileSet>(makeExpectedFiles()));
  {
    ReportCapture capture;
    const CheckResult r = check();
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.hint, "Try reinstalling the agent from app.glent.example.com.");
    const Lines lines = capture.Lines();
    // Found lines come first in name order and the warning comes last; with enrollui.exe missing,
    // overseer.exe is the sixth found name, at index 5.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[5], "SUCCESS: overseer.exe found");
    EXPECT_EQ(lines.back(), "WARNING: Missing file: enrollui.exe");
  }
  // The second run reports only what the first found missing. (The other
  // spelling goes first: on Windows it would keep its name.)
  ASSERT_TRUE(platform::RemoveAll(Install("Enrollui.exe")));
  ASSERT_TRUE(platform::WriteFile(Install("enrollui.exe"), "x"));
  ReportCapture again;
  EXPECT_TRUE(check().passed);
  // The set kept only the missing name, so this run checks just that one.
  EXPECT_EQ(again.Lines(), Lines{"SUCCESS: enrollui.exe found"});
}

TEST_F(LocalCheckupsTest, ConfigMissing) {
  ReportCapture capture;
  const CheckResult r = checkConfig();
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.hint, "Try reinstalling the agent from app.glent.example.com.");
  // The config reader's own not-found line comes before the checkup's failure line.
  EXPECT_EQ(capture.Lines(), (Lines{"ERROR: C:\\ProgramData\\Glent\\glent.conf not found",
                                    "ERROR: Failed to read glent-cli config file"}));
}

TEST_F(LocalCheckupsTest, ConfigShownWithTheKeyMasked) {
  ASSERT_TRUE(platform::WriteFile(
      Data("glent.conf"),
      R"({"AGENT_KEY":"k-0123456789abcdef","OWNER_EMAIL":"","NEEDS_OWNER":false,"ACTIVATION_REQUESTED_NONCE":5})"));
  ReportCapture capture;
  const CheckResult r = checkConfig();
  EXPECT_TRUE(r.passed);
  // The 18-character key shows fourteen stars and "cdef". The empty owner email and the absent
  // hidden and region keys show their defaults, and the nonce key is not shown.
  EXPECT_EQ(capture.Lines(),
            (Lines{"SUCCESS: Read config file.",
                   "INFO: Config file path: C:\\ProgramData\\Glent\\glent.conf",
                   "INFO: Agent key: **************cdef", "INFO: Owner email: [none]",
                   "INFO: Needs owner: false", "INFO: Hidden: false", "INFO: Region: [none]"}));
  // No part of the key before its last four characters reaches the report.
  EXPECT_EQ(capture.text().find("0123456789ab"), std::string::npos);
}

// Only an empty folder gets the restart hint. A missing path, a file in its place, or a folder
// that holds only sub-folders get the rerun hint, because a sub-folder is not a candidate for the
// newest log file.
TEST_F(LocalCheckupsTest, LogsFailures) {
  const std::string folder = "C:\\ProgramData\\Glent\\log";
  const std::string rerun =
      "This might be an internal error; try re-running `C:\\Program Files\\Glent\\glent-cli "
      "doctor`.";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Lines lines;
    std::string hint;
  } cases[] = {
      {"absent", [] {}, {"ERROR: " + folder + " not found"}, rerun},
      {"a file",
       [&] { ASSERT_TRUE(platform::WriteFile(folder, "x")); },
       {"ERROR: " + folder + " is not a directory"},
       rerun},
      {"empty",
       [&] { ASSERT_TRUE(platform::MakeDirectories(folder)); },
       {"ERROR: " + folder + " does not contain any files"},
       "Try running `C:\\Program Files\\Glent\\glent-cli stop` then `C:\\Program "
       "Files\\Glent\\glent-cli start` to restart the agent."},
      {"only sub-folders",
       [&] { ASSERT_TRUE(platform::MakeDirectories(platform::JoinPath(folder, "old"))); },
       {"ERROR: Failed to find most recent log file in " + folder},
       rerun},
  };
  // Each case starts with no log path, so the file one case makes cannot turn into the next case's
  // folder.
  for (const Case& c : cases) {
    (void)platform::RemoveAll(folder);
    c.prepare();
    ReportCapture capture;
    const CheckResult r = checkLogs();
    EXPECT_FALSE(r.passed) << c.name;
    EXPECT_EQ(capture.Lines(), c.lines) << c.name;
    EXPECT_EQ(r.hint, c.hint) << c.name;
  }
}

// The sub-folder is skipped and the older file loses. Of the two files that share the newest time,
// the one first by name wins, and the size line gives its five bytes.
TEST_F(LocalCheckupsTest, LogsNewestFileFirstInNameOrderAmongEqualTimes) {
  const std::string folder = Data("log");
  ASSERT_TRUE(platform::MakeDirectories(platform::JoinPath(folder, "zz-folder")));
  const platform::FileTime t0 =
      std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 3h + 4min + 5s;
  Touch(platform::JoinPath(folder, "osqueryd.INFO"), t0 - 1h, "old");
  Touch(platform::JoinPath(folder, "osqueryd.results.log"), t0, "12345");
  Touch(platform::JoinPath(folder, "osqueryd.snapshots.log"), t0, "1");
  ReportCapture capture;
  const CheckResult r = checkLogs();
  EXPECT_TRUE(r.passed);
  const Lines lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "SUCCESS: OSQuery logs exist");
  EXPECT_EQ(lines[1], "INFO: Most recent log file: osqueryd.results.log");
  // The offset and zone name depend on the machine's local zone, so only the shape of the line is
  // checked here.
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex(R"(INFO: Latest modification: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} [A-Z]+)")))
      << lines[2];
  EXPECT_EQ(lines[3], "INFO: File size (B): 5");
}

#if !defined(_WIN32)
// TZ picks the local zone. The same instant reads 03:04:05 in UTC, an hour later in Berlin's
// winter, and eight hours earlier in Los Angeles, where it falls on the previous day.
TEST_F(LocalCheckupsTest, LogTimeInTheLocalZone) {
  const std::string folder = Data("log");
  ASSERT_TRUE(platform::MakeDirectories(folder));
  const platform::FileTime t =
      std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 3h + 4min + 5s;
  Touch(platform::JoinPath(folder, "a.log"), t);
  struct Case {
    const char* tz;
    const char* line;
  } cases[] = {{"UTC", "INFO: Latest modification: 2024-01-02 03:04:05 +0000 UTC"},
               {"Europe/Berlin", "INFO: Latest modification: 2024-01-02 04:04:05 +0100 CET"},
               {"America/Los_Angeles", "INFO: Latest modification: 2024-01-01 19:04:05 -0800 PST"}};
  for (const Case& c : cases) {
    platform::testing::ScopedEnv tz("TZ", c.tz);
    ReportCapture capture;
    ASSERT_TRUE(checkLogs().passed);
    EXPECT_EQ(capture.Lines()[2], c.line);
  }
}

TEST_F(LocalCheckupsTest, LogFileWithoutInformationIsReportedAndSkipped) {
  const std::string folder = Data("log");
  ASSERT_TRUE(platform::MakeDirectories(folder));
  // b.log is the only file whose information can be read, so it becomes the newest.
  Touch(platform::JoinPath(folder, "b.log"), platform::FileTime{} + 1000h, "xy");
  // A dangling link: listed as a file, but its information cannot be had.
  Result<std::string> host = platform::HostPath(platform::JoinPath(folder, "a.log"));
  ASSERT_TRUE(host);
  // ::symlink needs the host path behind the virtual log path, and the link's target does not
  // exist.
  ASSERT_EQ(::symlink("/nonexistent/target", host->c_str()), 0);
  ReportCapture capture;
  EXPECT_TRUE(checkLogs().passed);
  const Lines lines = capture.Lines();
  ASSERT_GE(lines.size(), 3u);
  // The entry that cannot be read gives two error lines, first its name and then the underlying
  // error naming the joined path. The checkup still goes on to succeed.
  EXPECT_EQ(lines[0], "ERROR: Failed to find log file info: a.log");
  EXPECT_TRUE(lines[1].starts_with("ERROR: ")) << lines[1];
  EXPECT_NE(lines[1].find("C:\\ProgramData\\Glent\\log/a.log"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "SUCCESS: OSQuery logs exist");
}

// With the install folder gone the listing fails, giving one error line that names the folder and
// no per-file lines at all.
TEST_F(LocalCheckupsTest, InstallFolderThatCannotBeListed) {
  ASSERT_TRUE(platform::RemoveAll(helpers::kInstallFolder));
  ReportCapture capture;
  const CheckResult r = getContentsCheckup(std::make_shared<FileSet>(makeExpectedFiles()))();
  EXPECT_FALSE(r.passed);
  const Lines lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR: ")) << lines[0];
  EXPECT_NE(lines[0].find("C:\\Program Files\\Glent"), std::string::npos) << lines[0];
}
#endif

}  // namespace
}  // namespace glent::cli
