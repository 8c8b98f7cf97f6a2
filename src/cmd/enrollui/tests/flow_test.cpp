// The command's flow with a recording window and a recorded pause, against
// the UUID file in the data folder (a private drive C: on the host; the
// prefix's real data folder under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cmd/enrollui/command_line.h"
#include "cmd/enrollui/enrollui.h"
#include "internal/cli/cli.h"
#include "internal/helpers/logger_internal.h"
#include "internal/helpers/paths.h"
#include "internal/regions/endpoints.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/tests/test_root.h"

namespace glent::enrollui {
namespace {

using std::chrono::nanoseconds;

// The fixture and each RecordingWindow share this log through a shared_ptr, so the counts stay
// readable whatever becomes of the window object.
struct WindowLog {
  // Each entry is the URL, a space, then width "x" height, as built in open_window, e.g.
  // "...?uuid=u 800x600".
  std::vector<std::string> opened;  // "url WxH"
  int waits = 0;
  int closes = 0;
};

class RecordingWindow final : public Window {
 public:
  explicit RecordingWindow(std::shared_ptr<WindowLog> log) : log_(std::move(log)) {}
  void WaitDone() override { ++log_->waits; }
  // Counts the close, then reports a failure, so a test that expects exit status 0 also shows a
  // failed close does not change it.
  Status Close() override {
    ++log_->closes;
    // Closing's outcome is not the command's business.
    return Fail("profile folder not removable");
  }

 private:
  std::shared_ptr<WindowLog> log_;
};

class FlowTest : public platform::testing::TestRootFixture {
 protected:
  void SetUp() override {
    TestRootFixture::SetUp();
    // WriteUuid needs the data folder to exist; the UUID file is removed so every test starts
    // without one.
    ASSERT_TRUE(platform::MakeDirectories(std::string(helpers::kDataFolder)).has_value());
    (void)platform::RemoveAll(uuid_path_);
  }
  void TearDown() override {
    (void)platform::RemoveAll(uuid_path_);
    TestRootFixture::TearDown();
  }

  void WriteUuid(std::string_view bytes) {
    auto written = platform::WriteFile(uuid_path_, bytes);
    ASSERT_TRUE(written.has_value()) << written.error().message();
  }

  // Every injected dependency records into fixture fields instead of acting: loggers are counted,
  // output is appended, window opens are logged and sleeps return at once.
  Deps MakeDeps() {
    Deps deps;
    // Each logger writes to the same MemoryDestination; loggers_made_ lets a test prove that a
    // path never created a logger.
    deps.make_logger = [this] {
      ++loggers_made_;
      return helpers::createLogger("enrollui", log_lines_);
    };
    deps.write_stdout = [this](std::string_view s) { out_.append(s); };
    deps.write_stderr = [this](std::string_view s) { err_.append(s); };
    // The request is recorded before open_error_ is checked, so a failed open still shows in
    // `opened`.
    deps.open_window = [this](const std::string& url, int w,
                              int h) -> Result<std::unique_ptr<Window>> {
      window_->opened.push_back(url + " " + std::to_string(w) + "x" + std::to_string(h));
      if (open_error_) return Fail(*open_error_);
      return std::make_unique<RecordingWindow>(window_);
    };
    // `pauses_.size()` is the 1-based count of pauses so far, which lets a test act during a
    // chosen pause.
    deps.sleep = [this](nanoseconds pause) {
      pauses_.push_back(pause);
      if (on_pause_) on_pause_(pauses_.size());
    };
    return deps;
  }

  // Each call builds fresh Deps, but the recorded output and counts keep adding up across calls in
  // one test.
  int RunWith(std::vector<std::string> args) { return enrollui::Run(args, MakeDeps()); }

  std::vector<std::string> Lines() const { return log_lines_->writes(); }

  const std::string uuid_path_ = platform::JoinPath(helpers::kDataFolder, helpers::kUuidFileName);
  std::shared_ptr<helpers::MemoryDestination> log_lines_ =
      std::make_shared<helpers::MemoryDestination>();
  std::shared_ptr<WindowLog> window_ = std::make_shared<WindowLog>();
  std::optional<Error> open_error_;
  std::function<void(std::size_t)> on_pause_;
  std::vector<nanoseconds> pauses_;
  int loggers_made_ = 0;
  std::string out_, err_;
};

// The expected address: the region's base URL, the path, and the UUID appended as is, with no
// escaping.
std::string Address(std::string_view uuid) {
  return regions::GlentURL() + "/agent/register?uuid=" + std::string(uuid);
}

TEST_F(FlowTest, OpensTheRegistrationPageWaitsAndCloses) {
  WriteUuid("5C3A-77\n");
  // "--skip=" is an empty skip value, which runs the flow, while ANonEmptySkipDoesNothing shows
  // that "0" does not.
  EXPECT_EQ(RunWith({"--skip="}), 0);
  // The content as read, line feed included, neither trimmed nor escaped.
  EXPECT_EQ(window_->opened, std::vector<std::string>{Address("5C3A-77\n") + " 800x600"});
  EXPECT_EQ(window_->waits, 1);
  EXPECT_EQ(window_->closes, 1);
  // The file is there from the start, so the first read succeeds and no pause is taken.
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(loggers_made_, 0);
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(FlowTest, ANonEmptySkipDoesNothing) {
  WriteUuid("5C3A-77");
  EXPECT_EQ(RunWith({"--skip", "0"}), 0);
  EXPECT_TRUE(window_->opened.empty());
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(loggers_made_, 0);
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(FlowTest, CommandLineEndsWriteTheParsersOutputAndLogNothing) {
  EXPECT_EQ(RunWith({"--version"}), 0);
  EXPECT_EQ(out_, cli::FormatVersion() + "\n");
  // No arguments gives status 1 with the usage section on standard error.
  EXPECT_EQ(RunWith({}), 1);
  EXPECT_EQ(err_, std::string(kUsageSection) + "\n");
  EXPECT_EQ(loggers_made_, 0);
  EXPECT_TRUE(window_->opened.empty());
}

TEST_F(FlowTest, WaitsForAUuidFileThatAppearsLate) {
  // The file appears during the third pause: the fourth read finds it.
  on_pause_ = [this](std::size_t n) {
    if (n == 3) WriteUuid("late-uuid");
  };
  EXPECT_EQ(RunWith({"--skip="}), 0);
  // Three one-second pauses: reads 1 to 3 fail, the file is written during pause 3, and read 4
  // succeeds.
  EXPECT_EQ(pauses_, std::vector<nanoseconds>(3, std::chrono::seconds(1)));
  EXPECT_EQ(window_->opened, std::vector<std::string>{Address("late-uuid") + " 800x600"});
  EXPECT_TRUE(Lines().empty());
}

struct UnreadableCase {
  const char* name;
  // A value, even an empty one, is written as the file before the run.
  std::optional<std::string> content;  // nullopt: no file
  std::string error;                   // the logged error, or its start
};

class UnreadableUuidTest : public FlowTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableUuidTest, TriesTenTimesThenLogsOneLine) {
  const UnreadableCase& c = GetParam();
  if (c.content) WriteUuid(*c.content);
  EXPECT_EQ(RunWith({"--skip="}), 0);
  // Ten reads with nine pauses: there is no pause after the last failed read.
  EXPECT_EQ(pauses_, std::vector<nanoseconds>(9, std::chrono::seconds(1)));
  EXPECT_TRUE(window_->opened.empty());
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("msg":"failed to read uuid")"), std::string::npos) << lines[0];
  // The logged error must start with c.error; the cases that end in a closing quote pin the whole
  // message.
  EXPECT_NE(lines[0].find(R"("error":")" + c.error), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("proc":"enrollui")"), std::string::npos) << lines[0];
  EXPECT_EQ(out_ + err_, "");
}

// The lambda names each instance by its case, e.g. Cases/UnreadableUuidTest.TooBig/...
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableUuidTest,
                         ::testing::Values(UnreadableCase{"Empty", "", "no uuid detected\""},
                                           UnreadableCase{
                                               "TooBig", std::string(10001, 'a'),
                                               "file too big. Size: 10001, Maximum: 10000\""},
                                           UnreadableCase{"Missing", std::nullopt, "open "}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FlowTest, AUuidFileOfExactlyTheLimitIsRead) {
  // Exactly 10000 bytes is read, so the limit is inclusive; the TooBig case is rejected at 10001.
  const std::string uuid(10000, 'u');
  WriteUuid(uuid);
  EXPECT_EQ(RunWith({"--skip="}), 0);
  EXPECT_EQ(window_->opened, std::vector<std::string>{Address(uuid) + " 800x600"});
}

TEST_F(FlowTest, AWindowThatDoesNotOpenIsLoggedWithTheDriversError) {
  WriteUuid("u");
  open_error_ = Error("exec: no command");
  // A window that cannot open still gives status 0; the driver's error goes to the single log
  // line.
  EXPECT_EQ(RunWith({"--skip="}), 0);
  EXPECT_EQ(window_->opened.size(), 1u);
  // No window was returned, so nothing can be closed.
  EXPECT_EQ(window_->closes, 0);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("error":"exec: no command")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("msg":"enrollui unavailable")"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace glent::enrollui
