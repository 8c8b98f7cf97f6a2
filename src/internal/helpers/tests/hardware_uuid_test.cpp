#include "internal/helpers/hardware_uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/tests/test_root.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>

#include <cerrno>

#include "platform/host_path.h"
#endif

namespace glent::helpers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in is built beside the test programs.
fs::path StandIn() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n)).parent_path() / "osqueryd-standin.exe";
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "osqueryd-standin";
#endif
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `orphan`: the process is not our child but a child's child, which the
// system's reaper collects once its parent is gone; dead and awaiting that
// ("Z") counts as gone. A child of ours must have been reaped by us.
bool ProcessGone(long pid, bool orphan = false) {
#ifdef _WIN32
  (void)orphan;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) return true;
  if (!orphan) return false;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
#endif
}

// Puts the stand-in into the install folder as osqueryd.exe: on the host
// into a private drive C:, under Wine into the prefix's real install folder
// (left as it was found).
class HardwareUuidTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    install_ = fs::path("C:\\Program Files\\Glent");
#else
    Result<std::string> dir = platform::MakeTempDirectory("glent-uuid-");
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    sysroot_folder_ = *dir;
    sysroot_.emplace("GLENT_SYSROOT", *dir);
    Result<std::string> host = platform::HostPath("C:\\Program Files\\Glent");
    ASSERT_TRUE(host.has_value()) << host.error().message();
    install_ = fs::path(*host);
#endif
    created_install_ = !fs::exists(install_);
    fs::create_directories(install_);
    fs::copy_file(StandIn(), install_ / "osqueryd.exe", fs::copy_options::overwrite_existing);
  }

  void TearDown() override {
    std::error_code ignored;
    for (const char* name : {"osqueryd.exe", "osqueryd.behaviour", "osqueryd.args", "osqueryd.pid",
                             "osqueryd.grandchild.pid"}) {
      fs::remove(install_ / name, ignored);
    }
    if (created_install_) fs::remove(install_, ignored);  // only if it is empty again
    sysroot_.reset();
    if (!sysroot_folder_.empty()) (void)platform::RemoveAll(sysroot_folder_);
  }

  void Behave(std::string_view behaviour) {
    std::ofstream(install_ / "osqueryd.behaviour", std::ios::binary) << behaviour;
  }
  nlohmann::json RecordedArgs() {
    return nlohmann::json::parse(ReadText(install_ / "osqueryd.args"));
  }
  long RecordedPid() { return std::stol(ReadText(install_ / "osqueryd.pid")); }
  long RecordedGrandchildPid() { return std::stol(ReadText(install_ / "osqueryd.grandchild.pid")); }

  fs::path install_;
  bool created_install_ = false;
  std::string sysroot_folder_;
  std::optional<platform::testing::ScopedEnv> sysroot_;
};

TEST_F(HardwareUuidTest, ReadsTheSingleRow) {
  struct Case {
    const char* behaviour;
    const char* uuid;   // nullptr: an error
    const char* error;  // exact, or a prefix when it ends with ": "
  };
  const Case cases[] = {
      {"exit 0\n[{\"uuid\":\"4C4C4544-0042-3510-8052-B4C04F4B4E31\"}]\n",
       "4C4C4544-0042-3510-8052-B4C04F4B4E31", nullptr},
      // Unchanged: not trimmed, not checked; other members do not matter.
      {"exit 0\n[{\"hostname\":\"pc\",\"uuid\":\" not-a-uuid \"}]", " not-a-uuid ", nullptr},
      {"exit 0\n[{\"hostname\":\"pc\"}]", "", nullptr},
      {"exit 0\n[]", nullptr, "invalid result set"},
      {"exit 0\n[{\"uuid\":\"a\"},{\"uuid\":\"b\"}]", nullptr, "invalid result set"},
      {"exit 0\n[{\"uuid\":42}]", nullptr, "could not parse JSON: "},
      {"exit 0\n[{\"uuid\":\"a\",\"build\":null}]", nullptr, "could not parse JSON: "},
      {"exit 0\n[\"uuid\"]", nullptr, "could not parse JSON: "},
      {"exit 0\n{\"uuid\":\"a\"}", nullptr, "could not parse JSON: "},
      {"exit 0\nError: no such table: system_info\n", nullptr, "could not parse JSON: "},
      {"exit 0\n", nullptr, "could not parse JSON: "},
      {"exit 1\n[{\"uuid\":\"a\"}]", nullptr,
       "unable to execute interactive osquery: exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Behave(c.behaviour);
    Result<std::string> got = GetHardwareUUID(false);
    if (c.uuid != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.uuid);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      const std::string_view want = c.error;
      if (want.ends_with(": ")) {
        EXPECT_TRUE(got.error().message().starts_with(want)) << got.error().message();
        EXPECT_GT(got.error().message().size(), want.size());
      } else {
        EXPECT_EQ(got.error().message(), want);
      }
    }
    EXPECT_TRUE(ProcessGone(RecordedPid()));
  }
}

TEST_F(HardwareUuidTest, PassesTheQueryAndTheDatabaseChoice) {
  Behave("exit 0\n[{\"uuid\":\"u\"}]");
  const nlohmann::json common = {"--config_path",    "/dev/null",
                                 "--disable_events", "-S",
                                 "--json",           "select uuid from system_info"};

  ASSERT_EQ(GetHardwareUUID(false), "u");
  nlohmann::json want = common;
  want.push_back("--disable-database");
  EXPECT_EQ(RecordedArgs(), want);

  ASSERT_EQ(GetHardwareUUID(true), "u");
  want = common;
  want.push_back("--database_path");
  want.push_back("C:\\ProgramData\\Glent\\osquery.db");
  EXPECT_EQ(RecordedArgs(), want);
}

TEST_F(HardwareUuidTest, MissingDaemonFailsToRun) {
  fs::remove(install_ / "osqueryd.exe");
  Result<std::string> got = GetHardwareUUID(false);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("unable to execute interactive osquery: "))
      << got.error().message();
  EXPECT_TRUE(got.error().Is(ErrorKind::kNotFound)) << got.error().message();
}

// A daemon that keeps printing is ended once its answer passes the limit,
// long before the deadline, instead of filling memory until then.
TEST_F(HardwareUuidTest, FloodingDaemonIsEndedAtTheOutputLimit) {
  Behave("flood\n[{\"uuid\":\"u\"}]");
  const auto start = std::chrono::steady_clock::now();
  Result<std::string> got = GetHardwareUUID(false);
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_EQ(got.error().message(),
            "unable to execute interactive osquery: exec: standard output larger than 65536 "
            "bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(ProcessGone(RecordedPid()));
}

// The one slow case: the deadline is ten seconds and is not shortened here.
// The daemon has started a child of its own that waits as well; the
// deadline ends both.
TEST_F(HardwareUuidTest, HungDaemonIsKilledAtTheDeadline) {
  Behave("hang-tree\n[{\"uuid\":\"too late\"}]");
  const auto start = std::chrono::steady_clock::now();
  Result<std::string> got = GetHardwareUUID(false);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_TRUE(got.error().message().starts_with("unable to execute interactive osquery: "))
      << got.error().message();
  EXPECT_TRUE(got.error().Is(ErrorKind::kDeadlineExceeded)) << got.error().message();
  EXPECT_GE(elapsed, 10s);
  EXPECT_LT(elapsed, 30s);
  EXPECT_TRUE(ProcessGone(RecordedPid()));
  // Killed with its parent; the system may take a moment to finish it.
  const long grandchild = RecordedGrandchildPid();
  for (int i = 0; i < 250 && !ProcessGone(grandchild, /*orphan=*/true); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ProcessGone(grandchild, /*orphan=*/true));
}

}  // namespace
}  // namespace glent::helpers
