#include "platform/command_line.h"

#include <string>

#include "base/utf8.h"

namespace glent::platform {
namespace {

bool NeedsQuotes(std::string_view arg) {
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// What is wrong with one element of the command, or nullptr. Checked before
// quoting so the error names the element, not the joined line.
const char* Problem(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "contains a NUL character";
  if (!utf8::IsValid(text)) return "is not valid UTF-8";
  return nullptr;
}

}  // namespace

std::string QuoteArgument(std::string_view arg) {
  if (!NeedsQuotes(arg)) return std::string(arg);
  std::string out;
  out.reserve(arg.size() + 2);
  out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // n backslashes and a quote: 2n backslashes give n, the extra one
      // makes the quote literal.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote backslashes must be doubled, or the last one
  // would escape it.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

Result<std::string> QuoteProgramName(std::string_view program) {
  if (const char* problem = Problem(program)) {
    return Fail(StrFormat("exec: program name %s", problem), ErrorKind::kInvalidArgument);
  }
  if (program.find('"') != std::string_view::npos) {
    return Fail("exec: program name contains a double quote", ErrorKind::kInvalidArgument);
  }
  std::string out;
  const bool quote = program.empty() || program.find_first_of(" \t") != std::string_view::npos;
  out.reserve(program.size() + 2);
  if (quote) out.push_back('"');
  out.append(program);
  if (quote) out.push_back('"');
  return out;
}

Result<std::string> BuildCommandLine(std::string_view program, std::span<const std::string> args) {
  Result<std::string> line = QuoteProgramName(program);
  if (!line) return line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const char* problem = Problem(args[i])) {
      return Fail("exec: argument " + std::to_string(i + 1) + " " + problem,
                  ErrorKind::kInvalidArgument);
    }
    line->push_back(' ');
    line->append(QuoteArgument(args[i]));
  }
  // Every element was valid UTF-8 and quoting only adds ASCII, so this
  // cannot fail; the count is what CreateProcessW will see.
  const std::size_t units = utf8::Utf16Length(*line).value_or(0);
  if (units >= kMaxCommandLineUnits) {
    return Fail("exec: command line too long: " + std::to_string(units) +
                    " UTF-16 units, at most " + std::to_string(kMaxCommandLineUnits - 1),
                ErrorKind::kInvalidArgument);
  }
  return line;
}

}  // namespace glent::platform
