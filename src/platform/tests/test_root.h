// A private folder per test, named by a Windows path text on both builds.
// On the host the folder becomes drive C: (GLENT_SYSROOT points at a fresh
// temporary folder, restored afterwards) and the root is "C:\"; under Windows
// it is a fresh folder under the real temporary folder. Either way the test
// joins its file names to root() and never sees a host path.
#ifndef GLENT_PLATFORM_TESTS_TEST_ROOT_H_
#define GLENT_PLATFORM_TESTS_TEST_ROOT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16_win.h"
#else
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/host_path.h"
#include "platform/tests/host_processes.h"
#endif

namespace glent::platform::testing {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(GetEnv(name_)) {
    SetEnv(name_, value);
  }
  ~ScopedEnv() { SetEnv(name_, saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Sets a file's modification time through the system's own call, in
// seconds since 1970 (negative before), so that a test can give it a time
// that FileTime cannot express (year 1601, year 2400). Where the file
// system cannot hold the time it keeps the nearest one it can.
inline ::testing::AssertionResult SetRawModificationTime(const std::string& path,
                                                         std::int64_t unix_seconds) {
#ifdef _WIN32
  Result<std::wstring> wide = win::Utf8ToUtf16(path);
  if (!wide) return ::testing::AssertionFailure() << wide.error().message();
  const std::int64_t ticks = (unix_seconds + 11'644'473'600) * 10'000'000;
  FILETIME ft{};
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  HANDLE h = CreateFileW(wide->c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << "open " << path;
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  if (!ok) return ::testing::AssertionFailure() << "SetFileTime " << path;
#else
  Result<std::string> host = HostPath(path);
  if (!host) return ::testing::AssertionFailure() << host.error().message();
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_seconds), 0}};
  if (::utimensat(AT_FDCWD, host->c_str(), times, 0) != 0) {
    return ::testing::AssertionFailure() << "utimensat " << *host;
  }
#endif
  return ::testing::AssertionSuccess();
}

class TestRootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDirectory("glent-test-");
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    folder_ = *dir;
#ifdef _WIN32
    root_ = *dir;
#else
    sysroot_.emplace("GLENT_SYSROOT", *dir);
    root_ = "C:\\";
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    // Whatever a case started from its drive C: must have ended with it (a
    // moment is allowed for a process that was just killed to go).
    if (!folder_.empty()) {
      std::vector<std::string> left = ProcessesRunningFrom(folder_);
      for (int i = 0; i < 200 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = ProcessesRunningFrom(folder_);
      }
      std::string names;
      for (const std::string& p : left) names += "\n  " + p;
      EXPECT_TRUE(left.empty()) << "processes of this case still running:" << names;
    }
#endif
    sysroot_.reset();
    if (!folder_.empty()) {
      auto removed = RemoveAll(folder_);
      EXPECT_TRUE(removed.has_value()) << removed.error().message();
    }
  }

  // The per-test root as a Windows path text.
  const std::string& root() const { return root_; }
  // `relative` below the root.
  std::string At(std::string_view relative) const { return JoinPath(root_, relative); }
  // The temporary folder behind the root, as MakeTempDirectory named it.
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string root_;
  std::optional<ScopedEnv> sysroot_;
};

}  // namespace glent::platform::testing

#endif  // GLENT_PLATFORM_TESTS_TEST_ROOT_H_
