// The launch guard's path resolution, on an empty drive C: of its own.
// Properties of a path the guard allows: its full form (".", ".." and the
// trailing dots and blanks of names resolved, as the system does before it
// opens the file) starts, in the file system's case-insensitive comparison,
// with an allowed folder and with none of the refused ones; and the host
// file that a process start would open for it is the file of that full
// form, on the mapped drive C: (the guard decides on the file that starts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/helpers/exec.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/host_path.h"
#include "platform/lookpath.h"

namespace {

constexpr std::string_view kAllowed[] = {
    "C:\\Windows\\system32\\",
    "C:\\Program Files\\Glent\\",
};
constexpr std::string_view kRefused[] = {
    "C:\\Windows\\Tasks",
    "C:\\Windows\\tracing",
    "C:\\Windows\\Registration\\CRMLog",
    "C:\\Windows\\System32\\spool\\drivers\\color",
    "C:\\Windows\\System32\\microsoft\\crypto\\rsa\\machinekeys",
    "C:\\Windows\\System32\\tasks_migrated\\microsoft\\windows\\pla\\system",
    "C:\\Windows\\System32\\spool\\printers",
    "C:\\Windows\\System32\\spool\\servers",
};

// The text upper-cased as the file system compares names, written back as
// UTF-8 with every character that upper-cases to an ASCII letter made that
// letter (dotless i, long s); others are kept.
std::string FileSystemUpper(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (text.substr(i, 2) == "\xC4\xB1") {  // U+0131 dotless i
      out += 'I';
      ++i;
    } else if (text.substr(i, 2) == "\xC5\xBF") {  // U+017F long s
      out += 'S';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return FileSystemUpper(text).starts_with(FileSystemUpper(prefix));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string root;
  glent::Result<std::string> made = glent::platform::MakeTempDirectory("glent-guard-fuzz-");
  if (!made) std::abort();
  root = *made;
  glent::platform::SetEnv("GLENT_SYSROOT", root);
  std::atexit([] { (void)glent::platform::RemoveAll(root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  glent::Result<bool> allowed = glent::helpers::isPathAllowed(path);
  if (!allowed || !*allowed) return 0;
  glent::Result<std::string> full = glent::platform::FullPathName(path);
  if (!full) __builtin_trap();  // allowed, yet not resolvable
  bool inside = false;
  for (std::string_view prefix : kAllowed) inside = inside || StartsWith(*full, prefix);
  if (!inside) __builtin_trap();
  for (std::string_view prefix : kRefused) {
    if (StartsWith(*full, prefix)) __builtin_trap();
  }
  // The full form names the file element by element below drive C:. It is
  // not cleaned again: Windows cleans a name once, when it opens it.
  glent::Result<std::string> started = glent::platform::HostPath(path);
  glent::Result<std::string> root = glent::platform::Sysroot();
  if (!started || !root) __builtin_trap();
  std::string decided = *root;
  for (const char c : std::string_view(*full).substr(2)) decided += c == '\\' ? '/' : c;
  while (decided.size() > root->size() + 1 && decided.back() == '/') decided.pop_back();
  if (*started != decided) __builtin_trap();
  if (!started->starts_with(*root + "/")) __builtin_trap();
  return 0;
}
