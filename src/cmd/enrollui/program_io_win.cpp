// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "cmd/enrollui/program_io.h"

namespace glent::enrollui {
namespace {

// Asks for the UTF-8 size first, then converts into a buffer of that size; a failed size query
// yields an empty string.
std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int wlen = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wlen, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), wlen, out.data(), n, nullptr, nullptr);
  return out;
}

void WriteAll(DWORD which, std::string_view bytes) {
  HANDLE handle = GetStdHandle(which);
  // With no standard handle, the output is dropped.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so the bytes go in chunks of at most 0x10000; 70000 bytes are
    // written as 65536, then 4464.
    const DWORD chunk = bytes.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace

// argv is ignored; entry 0 of the wide command line is the program name and is skipped.
std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the split fails, the program gets no arguments.
  if (wide == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return out;
}

void WriteStdout(std::string_view bytes) { WriteAll(STD_OUTPUT_HANDLE, bytes); }
void WriteStderr(std::string_view bytes) { WriteAll(STD_ERROR_HANDLE, bytes); }

}  // namespace glent::enrollui
