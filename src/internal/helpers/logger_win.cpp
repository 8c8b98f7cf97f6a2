// Windows pieces of the logger: standard error and the program path.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "internal/helpers/logger_internal.h"
#include "platform/path.h"
#include "platform/utf16_win.h"

namespace glent::helpers {
namespace {

class StandardError final : public LogDestination {
 public:
  void Write(std::string_view line) override {
    // Looked up per line: the handle may be replaced while the process runs.
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
      // A console shows UTF-16 faithfully whatever its code page.
      Result<std::wstring> wide = platform::win::Utf8ToUtf16(line);
      if (!wide) return;
      DWORD written = 0;
      WriteConsoleW(handle, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
      return;
    }
    // Raw bytes (no CR added), one WriteFile per line; only a partial write
    // takes another round. Errors are dropped: logging must not fail.
    while (!line.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
          written == 0) {
        return;
      }
      line.remove_prefix(written);
    }
  }
};

// The first command-line argument, as the process was started.
const std::string& ProgramArgument() {
  static const std::string* argument = [] {
    auto* out = new std::string();
    int count = 0;
    if (LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count)) {
      if (count > 0) *out = platform::win::Utf16ToUtf8(args[0]);
      LocalFree(args);
    }
    return out;
  }();
  return *argument;
}

}  // namespace

std::shared_ptr<LogDestination> StandardErrorDestination() {
  static const std::shared_ptr<LogDestination> destination = std::make_shared<StandardError>();
  return destination;
}

std::string lastErrorTimePath(std::string_view name) {
  std::string file("lastErrorTime-");
  file.append(name);
  return platform::JoinPath(platform::DirName(ProgramArgument()), file);
}

}  // namespace glent::helpers
