// The console that glent-doctor writes to is left as it was found: its
// output code page and mode belong to the console and outlast the program.
// Windows build.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "terminal.h"

namespace glent::doctor {
namespace {

// The console this test program runs in (ctest runs it on a terminal of its
// own), standing for the user's window: set to a code page and a mode other
// than the ones the doctor wants, and put back as it was afterwards.
class ConsoleTest : public ::testing::Test {
 protected:
  static constexpr UINT kCodePage = 437;

  void SetUp() override {
    console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console_, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(GetConsoleMode(console_, &original_mode_))
        << "no usable console (error " << GetLastError()
        << "); under Wine run this program on a terminal";
    original_code_page_ = GetConsoleOutputCP();
    ASSERT_TRUE(SetConsoleOutputCP(kCodePage)) << GetLastError();
    mode_ = original_mode_ & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    ASSERT_TRUE(SetConsoleMode(console_, mode_)) << GetLastError();
    SetEnvironmentVariableW(L"NO_COLOR", nullptr);
  }
  void TearDown() override {
    if (console_ == INVALID_HANDLE_VALUE) return;
    if (original_code_page_ != 0) SetConsoleOutputCP(original_code_page_);
    SetConsoleMode(console_, original_mode_);
    CloseHandle(console_);
  }

  DWORD Mode() const {
    DWORD mode = 0;
    EXPECT_TRUE(GetConsoleMode(console_, &mode)) << GetLastError();
    return mode;
  }

  HANDLE console_ = INVALID_HANDLE_VALUE;
  DWORD original_mode_ = 0;
  UINT original_code_page_ = 0;
  DWORD mode_ = 0;
};

TEST_F(ConsoleTest, PrepareChangesAndRestorePutsBack) {
  HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, console_));
  const bool colour = PrepareStdout(true);
  SetStdHandle(STD_OUTPUT_HANDLE, previous);
  EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  if (colour) {
    EXPECT_NE(Mode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
  }
  RestoreStdout();
  EXPECT_EQ(GetConsoleOutputCP(), kCodePage);
  EXPECT_EQ(Mode(), mode_);
  RestoreStdout();  // a second call changes nothing
  EXPECT_EQ(GetConsoleOutputCP(), kCodePage);
}

// The program itself, writing its report (--pretty, colour wanted) to the
// console and ending with status 0 or 1: afterwards the console is as it was.
TEST_F(ConsoleTest, ProgramLeavesTheConsoleAsItFoundIt) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring program(self, n);
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"glent-doctor.exe";
  std::wstring command_line = L"\"" + program + L"\" --pretty";

  ASSERT_TRUE(SetHandleInformation(console_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = console_;
  startup.hStdError = console_;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &process))
      << GetLastError();
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_TRUE(status == 0 || status == 1) << status;  // ran its checkups

  EXPECT_EQ(GetConsoleOutputCP(), kCodePage);
  EXPECT_EQ(Mode(), mode_);
}

}  // namespace
}  // namespace glent::doctor
