// A private folder per test, named by a Windows path text on both builds.
// On the host the folder becomes drive C: (GLENT_SYSROOT points at a fresh
// temporary folder, restored afterwards) and the root is "C:\"; under Windows
// it is a fresh folder under the real temporary folder. Either way the test
// joins its file names to root() and never sees a host path.
#ifndef GLENT_PLATFORM_TESTS_TEST_ROOT_H_
#define GLENT_PLATFORM_TESTS_TEST_ROOT_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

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
