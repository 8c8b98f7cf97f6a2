// What the stand-ins that record their command line share: the arguments
// after the program name as UTF-8, and the lower-case hex form they are
// recorded in (one argument a line, so blanks, quotes, line feeds and
// non-ASCII text stay exact). On Windows the arguments come from the wide
// command line, split by CommandLineToArgvW, because the narrow argv of the
// C runtime would lose characters outside the ANSI code page (link shell32).
#ifndef GLENT_TOOLS_COMMON_HEX_ARGUMENTS_H_
#define GLENT_TOOLS_COMMON_HEX_ARGUMENTS_H_

#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

namespace standin {

inline std::string Hex(std::string_view bytes) {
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
inline std::vector<std::string> Arguments(int, char**) {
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
inline std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif

}  // namespace standin

#endif  // GLENT_TOOLS_COMMON_HEX_ARGUMENTS_H_
