// argv-echo: prints each argument it received after the program name, one a
// line, as lower-case hex of its UTF-8 bytes (an empty argument gives an
// empty line). Hex keeps blanks, quotes, backslashes and non-ASCII text
// exact, so a test can compare what a child really got with what it passed.
// On Windows the arguments are taken from the wide command line, split by
// CommandLineToArgvW, because the narrow argv of the C runtime would lose
// characters outside the ANSI code page.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2 + 1);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

#if defined(_WIN32)
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return out;
  for (int i = 1; i < count; ++i) {
    const int wlen = static_cast<int>(std::wstring_view(wide[i]).size());
    std::string utf8;
    if (wlen > 0) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], wlen, nullptr, 0, nullptr, nullptr);
      utf8.resize(static_cast<std::size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, wide[i], wlen, utf8.data(), n, nullptr, nullptr);
    }
    out.push_back(std::move(utf8));
  }
  LocalFree(wide);
  return out;
}
#else
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Text mode would turn each "\n" into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  for (const std::string& arg : Arguments(argc, argv)) {
    const std::string line = Hex(arg) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
