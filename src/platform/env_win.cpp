#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/utf16_win.h"

namespace glent::platform {
namespace {

// A name the system could not hold (invalid UTF-8, a NUL inside) names no
// variable; nullopt.
std::optional<std::wstring> WideName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  auto wide = win::Utf8ToUtf16(name);
  if (!wide) return std::nullopt;
  return std::move(*wide);
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  const auto wide_name = WideName(name);
  if (!wide_name) return std::nullopt;
  std::wstring buffer(256, L'\0');
  for (;;) {
    // An empty value and a missing variable both return 0; only the last
    // error tells them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name->c_str(), buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return win::Utf16ToUtf8(buffer);
    }
    buffer.assign(n, L'\0');  // n counts the terminating NUL here
  }
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  const auto wide_name = WideName(name);
  if (!wide_name) return;
  if (!value.has_value()) {
    SetEnvironmentVariableW(wide_name->c_str(), nullptr);
    return;
  }
  auto wide_value = win::Utf8ToUtf16(*value);
  if (!wide_value) return;
  SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str());
}

}  // namespace glent::platform
