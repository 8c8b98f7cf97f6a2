#include "internal/helpers/exec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/lookpath.h"
#include "platform/path.h"
#include "platform/tests/test_root.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/host_path.h"
#endif

namespace glent::helpers {
namespace {

using platform::testing::ScopedEnv;

struct GuardCase {
  const char* path;
  bool allowed;
  PathVerdict verdict;
  int entry;
  const char* why;
};

constexpr PathVerdict kAllowed = PathVerdict::kAllowed;
constexpr PathVerdict kRefused = PathVerdict::kRefusedFolder;
constexpr PathVerdict kOutside = PathVerdict::kOutsideAllowed;
constexpr PathVerdict kLookalike = PathVerdict::kLookalikeFolder;
constexpr PathVerdict kStream = PathVerdict::kStreamName;
constexpr PathVerdict kUnresolved = PathVerdict::kUnresolvedSegment;

// Every path is completed against this current directory first, as
// isPathAllowed does with the process's own.
constexpr const char* kCwd = "C:\\Users\\me";

constexpr GuardCase kGuardCases[] = {
    // The two tables as they stand.
    {"C:\\Windows\\system32\\taskkill.exe", true, kAllowed, 1, "system folder"},
    {"C:\\Program Files\\Glent\\osqueryd", true, kAllowed, 2, "install folder, no extension"},
    {"c:\\program files\\glent\\osqueryd.exe", true, kAllowed, 2, "case is folded"},
    {"C:\\PROGRAM FILES\\GLENT\\OVERSEER.EXE", true, kAllowed, 2, "case is folded"},
    {"C:/Windows/System32/taskkill.exe", true, kAllowed, 1, "slashes are separators"},
    {"C:\\Program Files/Glent\\\\x.exe", true, kAllowed, 2, "mixed and doubled separators"},
    {"C:\\Windows\\System32\\spool\\x.exe", true, kAllowed, 1, "spool itself is not refused"},
    {"C:\\Windows\\Tasks\\x.exe", false, kRefused, 1, "refused folder"},
    {"C:\\Windows\\TasksBackup\\x.exe", false, kRefused, 1, "prefix without separator"},
    {"C:\\Windows\\Tracing\\x.exe", false, kRefused, 2, "refused, any case"},
    {"C:\\Windows\\tracingOld\\x.exe", false, kRefused, 2, "prefix without separator"},
    {"C:\\Windows\\Registration\\CRMLog\\x.exe", false, kRefused, 3, "refused folder"},
    {"C:\\Windows\\System32\\spool\\drivers\\color\\x.exe", false, kRefused, 4,
     "refused although under the system folder"},
    {"C:\\Windows\\System32\\Microsoft\\Crypto\\RSA\\MachineKeys\\x.exe", false, kRefused, 5,
     "refused folder"},
    {"C:\\Windows\\System32\\Tasks_Migrated\\Microsoft\\Windows\\PLA\\System\\x.exe", false,
     kRefused, 6, "refused folder"},
    {"C:\\Windows\\System32\\spool\\PRINTERS\\x.exe", false, kRefused, 7, "refused folder"},
    {"C:\\Windows\\System32\\spool\\servers\\x.exe", false, kRefused, 8, "refused folder"},
    {"C:\\Windows\\notepad.exe", false, kOutside, 0, "the Windows folder itself is not allowed"},
    {"C:\\Windows\\system32", false, kOutside, 0, "the folder, not something in it"},
    {"C:\\Temp\\x.exe", false, kOutside, 0, "elsewhere"},
    {"C:\\Program Files\\GlentTools\\x.exe", false, kOutside, 0, "sibling sharing the prefix"},
    {"C:\\Windows\\System32Old\\x.exe", false, kOutside, 0, "sibling sharing the prefix"},
    {"C:\\Program Files\\Glent\\..\\GlentTools\\x.exe", false, kOutside, 0,
     "\"..\" is resolved before matching"},
    {"C:\\Windows\\System32\\..\\Tasks\\x.exe", false, kRefused, 1, "\"..\" climbs into Tasks"},
    // Relative shapes, completed against the current directory and drive.
    {"C:x.exe", false, kOutside, 0, "drive-relative: in the current directory"},
    {"C:..\\..\\Windows\\system32\\x.exe", true, kAllowed, 1, "drive-relative, resolved"},
    {"\\Windows\\system32\\x.exe", true, kAllowed, 1, "rooted on the current drive"},
    {"\\Windows\\Tasks\\x.exe", false, kRefused, 1, "rooted on the current drive"},
    // Trailing dots and spaces: Windows drops one dot from an inner segment
    // and all dots and spaces from the last, so these are the same folders.
    {"C:\\Windows\\Tasks.\\x.exe", false, kRefused, 1, "Tasks. is Tasks"},
    {"C:\\Windows\\System32\\spool\\drivers.\\color\\x.exe", false, kRefused, 4,
     "drivers. is drivers"},
    {"C:\\Windows\\System32\\spool\\drivers\\color. \\x.exe", false, kRefused, 4, "textual prefix"},
    {"C:\\Program Files\\Glent.\\x.exe", true, kAllowed, 2, "Glent. is Glent"},
    {"C:\\Program Files\\Glent \\x.exe", false, kOutside, 0,
     "an inner trailing space names another folder"},
    {"C:\\Windows\\System32\\spool\\drivers \\color\\x.exe", true, kAllowed, 1,
     "an inner trailing space names another folder, not the refused one"},
    {"C:\\Windows\\System32\\...\\Tasks\\x.exe", false, kUnresolved, 1,
     "\"...\" is trimmed to a \"..\" that the system would climb later"},
    // Streams: a hidden stream of an allowed file, and a folder opened
    // through its index stream, which hides "spool\drivers\color".
    {"C:\\Program Files\\Glent\\osqueryd.exe:hidden", false, kStream, 2, "stream of a file"},
    {"C:\\Windows\\System32\\spool::$INDEX_ALLOCATION\\drivers\\color\\x.exe", false, kStream, 1,
     "folder through its index stream"},
    // Device and network forms match neither table: refused as the tables say.
    {"\\\\?\\C:\\Windows\\system32\\x.exe", false, kOutside, 0, "\\\\?\\ prefix"},
    {"\\\\?\\C:\\Windows\\Tasks\\x.exe", false, kOutside, 0, "\\\\?\\ prefix"},
    {"\\\\.\\C:\\Windows\\system32\\x.exe", false, kOutside, 0, "\\\\.\\ prefix"},
    {"\\\\localhost\\C$\\Windows\\system32\\x.exe", false, kOutside, 0, "UNC"},
    {"\\\\?\\UNC\\localhost\\C$\\Windows\\system32\\x.exe", false, kOutside, 0, "UNC"},
    // Short names: the text alone cannot tell an alias; isPathAllowed expands
    // aliases of existing folders first (see ShortNamesAreExpanded).
    {"C:\\Windows\\System32\\MICROS~1\\crypto\\rsa\\machinekeys\\x.exe", true, kAllowed, 1,
     "text only: alias not expanded here"},
    {"C:\\PROGRA~1\\Glent\\x.exe", false, kOutside, 0, "text only: alias not expanded here"},
    // Letters that case mapping turns into ASCII. The file system upper-cases
    // names: long s is S and dotless i is I to it, so these reach the refused
    // folders. Capital I with dot is no I to it, so "Fİles" is another folder
    // (one anyone can create), though lower-casing makes it "files".
    {"C:\\Windows\\System32\\\xC5\xBFpool\\drivers\\color\\x.exe", false, kRefused, 4, "long s"},
    {"C:\\Windows\\System32\\M\xC4\xB1"
     "crosoft\\crypto\\rsa\\machinekeys\\x.exe",
     false, kRefused, 5, "dotless i"},
    {"C:\\Windows\\Tas\xE2\x84\xAAs\\x.exe", false, kRefused, 1, "Kelvin sign"},
    {"C:\\Program F\xC4\xB0les\\Glent\\x.exe", false, kLookalike, 2, "capital I with dot"},
    {"C:\\W\xC4\xB0NDOWS\\SYSTEM32\\x.exe", false, kLookalike, 1, "capital I with dot"},
    {"C:\\Windows\\System32\\\xEF\xBD\x93pool\\drivers\\color\\x.exe", true, kAllowed, 1,
     "a full-width s is another name"},
};

TEST(GuardTest, DecidesByTheTwoTables) {
  for (const GuardCase& c : kGuardCases) {
    SCOPED_TRACE(StrFormat("%s (%s)", c.path, c.why));
    Result<std::string> full = platform::FullPathName(c.path, kCwd);
    ASSERT_TRUE(full.has_value()) << full.error().message();
    const PathDecision got = decideFullPath(*full);
    EXPECT_EQ(got.allowed, c.allowed);
    EXPECT_EQ(got.verdict, c.verdict);
    EXPECT_EQ(got.entry, c.entry);
  }
}

// Text that is not strictly UTF-8 names no file on Windows (the system's
// conversion refuses it), nor does a path past 32,767 UTF-16 units: the
// guard refuses both on either system. "\xC1\x83" is an overlong "C" and
// "\xC1\x9C" an overlong backslash, which a lax decoder would read as such.
TEST(GuardTest, RefusesTextWindowsCannotName) {
  const std::string install = "C:\\Program Files\\Glent\\";
  const std::string cases[] = {
      install + "\xFF.exe",                  // stray byte
      install + "\xC1\x83.exe",              // overlong "C"
      install + "x\xC1\x9C..\xC1\x9Cy.exe",  // overlong backslashes
      install + "\xED\xA0\x80.exe",          // encoded surrogate
      install + std::string(32800, 'a') + ".exe",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path.substr(0, 60));
    Result<bool> got = isPathAllowed(path);
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().kind(), ErrorKind::kInvalidArgument) << got.error().message();
    EXPECT_FALSE(CmdCheckExec(path, {}).has_value());
  }
  // The tables alone refuse such text too, whoever made the full path.
  const PathDecision decided = decideFullPath(install + "\xC1\x83.exe");
  EXPECT_FALSE(decided.allowed);
  EXPECT_EQ(decided.verdict, PathVerdict::kInvalidText);
  // The longest path still passes.
  const std::string longest = install + std::string(platform::kMaxPathUnits - install.size(), 'a');
  Result<bool> allowed = isPathAllowed(longest);
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message();
  EXPECT_TRUE(*allowed);
}

// ---- resolution through the file system ----

class GuardLookupTest : public platform::testing::TestRootFixture {
 protected:
  void SetUp() override {
    TestRootFixture::SetUp();
    for (const char* file : {"work\\glentprobe.exe", "work\\sub\\glentprobe.exe"}) {
      ASSERT_TRUE(platform::MakeDirectories(platform::DirName(At(file))).has_value());
      ASSERT_TRUE(platform::WriteFile(At(file), "MZ").has_value());
    }
#ifdef _WIN32
    // Wine's own TASKKILL.EXE is in C:\windows\system32, on PATH.
    std::filesystem::current_path(std::filesystem::path(At("work")));
#else
    // The default search path on the mapped drive, as on Windows.
    search_path_.emplace(std::string(platform::SearchPathVariable()), std::nullopt);
    ASSERT_TRUE(platform::MakeDirectories("C:\\Windows\\system32").has_value());
    ASSERT_TRUE(platform::WriteFile("C:\\Windows\\system32\\TASKKILL.EXE", "MZ").has_value());
    std::filesystem::current_path(*platform::HostPath(At("work")));
#endif
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    TestRootFixture::TearDown();
  }

  std::filesystem::path saved_ = std::filesystem::current_path();
  std::optional<ScopedEnv> search_path_;
  ScopedEnv no_cwd_{"NoDefaultCurrentDirectoryInExePath", std::nullopt};
};

TEST_F(GuardLookupTest, ResolvesNamesAsTheSystemWould) {
  struct Case {
    const char* name;
    bool no_current_dir;
    std::optional<bool> allowed;  // nullopt: an error
    const char* error;
  };
  const Case cases[] = {
      {"TASKKILL", false, true, nullptr},  // along the search path to the system folder
      {"C:\\Program Files\\Glent\\overseer", false, true, nullptr},  // need not exist
      {"sub\\glentprobe", false, false, nullptr},  // found, but in a temporary folder
      {"glentprobe", false, std::nullopt,
       "glentprobe resolves to executable in current directory (.\\glentprobe.exe)"},
      {"glentprobe", true, std::nullopt,
       "exec: \"glentprobe\": executable file not found in %PATH%"},
      {"sub\\missing", false, std::nullopt, "exec: \"sub\\missing\": file does not exist"},
      {"", false, std::nullopt, "exec: \"\": executable file not found in %PATH%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StrFormat("\"%s\"%s", c.name, c.no_current_dir ? " without current dir" : ""));
    ScopedEnv no_cwd("NoDefaultCurrentDirectoryInExePath",
                     c.no_current_dir ? std::optional<std::string>("1") : std::nullopt);
    Result<bool> got = isPathAllowed(c.name);
    if (c.allowed.has_value()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.allowed);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.error);
      // checkExecPermissions passes a resolution error on unchanged.
      Status checked = checkExecPermissions(c.name);
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
}

// A service runs in the system folder: TASKKILL is found there first, and
// it is the same file the search path leads to, so it is allowed.
TEST_F(GuardLookupTest, ServiceCurrentDirectoryIsTheSystemFolder) {
#ifdef _WIN32
  std::filesystem::current_path("C:\\windows\\system32");
#else
  std::filesystem::current_path(*platform::HostPath("C:\\Windows\\system32"));
#endif
  Result<bool> got = isPathAllowed("TASKKILL");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(*got);
}

TEST_F(GuardLookupTest, RefusalNamesThePathAsGiven) {
  for (const char* path :
       {"C:\\Temp\\x.exe", "C:/Windows/system32/../Tasks/x.exe", "sub\\glentprobe"}) {
    SCOPED_TRACE(path);
    Status checked = checkExecPermissions(path);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), std::string("path to executable not allowed: ") + path);

    Result<platform::Command> command = CmdCheckExec(path, {"a"});
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error().message(), checked.error().message());
  }
  EXPECT_TRUE(checkExecPermissions("C:\\Windows\\system32\\TASKKILL").has_value());
}

TEST_F(GuardLookupTest, CommandIsMadeFromTheNameAsGiven) {
  Result<platform::Command> command = CmdCheckExec("TASKKILL", {"/T", "/F", "/PID", "42"});
  ASSERT_TRUE(command.has_value()) << command.error().message();
  EXPECT_EQ(command->program(), "TASKKILL");
  EXPECT_EQ(command->args(), (std::vector<std::string>{"/T", "/F", "/PID", "42"}));

  // The context variant hands the context to the command: one that has
  // already ended stops the start.
  const Context ended = Context::WithCancel(Context::Background());
  ended.Cancel();
  Result<platform::Command> bound = CmdCheckExecContext(ended, "TASKKILL", {"/?"});
  ASSERT_TRUE(bound.has_value()) << bound.error().message();
  EXPECT_EQ(bound->program(), "TASKKILL");
  Status started = bound->Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind(), ErrorKind::kDeadlineExceeded);

  Result<platform::Command> refused = CmdCheckExecContext(Context::Background(), "C:\\Temp\\x", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "path to executable not allowed: C:\\Temp\\x");
}

#ifndef _WIN32
// On the host a driveless rooted name is a host path, and drive C: paths
// are made full by Windows' rules before they map onto the sysroot. The
// guard must judge the very file that process start then runs: each case
// plants a program (the osqueryd stand-in, which records its arguments
// beside itself) where a mismatch would run it.
class GuardHostMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> dir = platform::MakeTempDirectory("glent-guard-");
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    outer_ = *dir;
    sysroot_.emplace("GLENT_SYSROOT", outer_ + "/c");
    std::filesystem::create_directories(outer_ + "/c/Users/me");
    std::filesystem::current_path(outer_ + "/c/Users/me");
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    sysroot_.reset();
    if (!outer_.empty()) (void)platform::RemoveAll(outer_);
  }
  // Copies the stand-in to the host folder `dir` as evil.exe.
  void Plant(const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "osqueryd-standin",
        dir + "/evil.exe");
  }

  std::filesystem::path saved_ = std::filesystem::current_path();
  std::string outer_;  // holds the sysroot "c" and folders beside it
  std::optional<ScopedEnv> sysroot_;
};

// With the current folder C:\Users\me, "\proc\self\cwd\..\..\..\Windows"
// reads on Windows as C:\Windows, but on the host it is the folder beside
// the sysroot: a file outside drive C:, never allowed.
TEST_F(GuardHostMappingTest, RootedNameIsAHostPathForTheGuardToo) {
  Plant(outer_ + "/Windows/system32");
  const std::string name = "\\proc\\self\\cwd\\..\\..\\..\\Windows\\system32\\evil";
  Result<bool> allowed = isPathAllowed(name);
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message();
  EXPECT_FALSE(*allowed);
  Result<platform::Command> command = CmdCheckExec(name, {});
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().message(), "path to executable not allowed: " + name);
}

// Windows trims the trailing dot of "Program Files.", so the name means
// the install folder; the host must not open a folder "Program Files.".
TEST_F(GuardHostMappingTest, TrailingDotsMapAsWindowsTrimsThem) {
  const std::string name = "C:\\Program Files.\\Glent\\evil";
  const std::string install = outer_ + "/c/Program Files/Glent";
  const std::string lookalike = outer_ + "/c/Program Files./Glent";
  Plant(lookalike);
  // Allowed, as the install folder; only what is there may start, and
  // nothing is.
  Result<platform::Command> planted_only = CmdCheckExec(name, {});
  ASSERT_TRUE(planted_only.has_value()) << planted_only.error().message();
  Result<std::string> run = planted_only->Output();
  ASSERT_FALSE(run.has_value()) << "started " << lookalike << "/evil.exe";
  EXPECT_EQ(run.error().kind(), ErrorKind::kNotFound) << run.error().message();
  EXPECT_FALSE(std::filesystem::exists(lookalike + "/osqueryd.args"));

  Plant(install);
  Result<platform::Command> command = CmdCheckExec(name, {"ran"});
  ASSERT_TRUE(command.has_value()) << command.error().message();
  (void)command->Output();  // the stand-in exits 3 without a behaviour file
  EXPECT_TRUE(std::filesystem::exists(install + "/osqueryd.args"));
  EXPECT_FALSE(std::filesystem::exists(lookalike + "/osqueryd.args"));
}
#endif

#ifdef _WIN32
std::wstring Wide(std::string_view s) { return std::wstring(s.begin(), s.end()); }

std::string ShortName(const std::string& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetShortPathNameW(Wide(path).c_str(), buffer, MAX_PATH);
  std::string out;
  for (DWORD i = 0; i < n && n < MAX_PATH; ++i) out.push_back(static_cast<char>(buffer[i]));
  return out;
}

// An 8.3 alias of a refused folder passes the textual test (see the table);
// isPathAllowed expands the aliases of existing folders before it decides.
TEST(GuardShortNameTest, ShortNamesAreExpanded) {
  // The refused key folder, made where the system has none; removed after.
  struct Created {
    std::vector<std::string> dirs;
    ~Created() {
      for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) RemoveDirectoryW(Wide(*it).c_str());
    }
  } created;
  std::string refused = "C:\\windows\\system32";
  for (const char* part : {"microsoft", "crypto", "rsa", "machinekeys"}) {
    refused = refused + "\\" + part;
    if (CreateDirectoryW(Wide(refused).c_str(), nullptr)) created.dirs.push_back(refused);
  }

  const std::string alias = ShortName(refused);
  ASSERT_NE(alias.find('~'), std::string::npos) << "no short name for " << refused << ": " << alias;
  const std::string program = alias + "\\x.exe";
  EXPECT_TRUE(decideFullPath(program).allowed) << program;  // the text alone passes
  Result<bool> got = isPathAllowed(program);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_FALSE(*got) << program;

  // The other way round: through the alias of its parent, the install
  // folder is still the install folder.
  const std::string program_files = ShortName("C:\\Program Files");
  ASSERT_NE(program_files.find('~'), std::string::npos) << program_files;
  Result<bool> install = isPathAllowed(program_files + "\\Glent\\overseer");
  ASSERT_TRUE(install.has_value()) << install.error().message();
  EXPECT_TRUE(*install) << program_files;
}
#endif

}  // namespace
}  // namespace glent::helpers
