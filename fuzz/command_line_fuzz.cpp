// The command-line builder. The input is the program name and the
// arguments, separated by NUL bytes (which no argument can hold). Property:
// a line the builder accepts, split again by the rules a Windows program's
// start-up code applies (CommandLineToArgvW), gives back exactly the program
// name and the arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// CommandLineToArgvW: the program name ends at the next double quote when it
// starts with one, else at the first blank, with no escapes. After it,
// 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1
// give n and a literal quote, other backslashes stand for themselves, and
// inside quotes a doubled quote is one literal quote.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) program += line[i++];
  }
  argv.push_back(program);
  while (i < line.size() && IsBlank(line[i])) ++i;
  while (i < line.size()) {
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        ++i;
        if (quoted && i < line.size() && line[i] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
      } else {
        arg += line[i++];
      }
    }
    argv.push_back(arg);
    while (i < line.size() && IsBlank(line[i])) ++i;
  }
  return argv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\0', start);
    parts.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string program = parts.front();
  const std::vector<std::string> args(parts.begin() + 1, parts.end());

  glent::Result<std::string> line = glent::platform::BuildCommandLine(program, args);
  if (!line) return 0;
  if (line->find('\0') != std::string::npos) __builtin_trap();
  if (SplitCommandLine(*line) != parts) __builtin_trap();
  return 0;
}
