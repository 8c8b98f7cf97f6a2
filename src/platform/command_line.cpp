#include "platform/command_line.h"

#include <cstdint>
#include <string>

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
  if (!Utf16Length(text)) return "is not valid UTF-8";
  return nullptr;
}

}  // namespace

Result<std::size_t> Utf16Length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      len = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      cp = lead & 0x07u;
    } else {
      return Fail("invalid UTF-8", ErrorKind::kInvalidArgument);
    }
    if (text.size() - i < len) return Fail("invalid UTF-8", ErrorKind::kInvalidArgument);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0u) != 0x80u) return Fail("invalid UTF-8", ErrorKind::kInvalidArgument);
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF have no
    // UTF-16 form; the Windows conversion would replace them silently.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return Fail("invalid UTF-8", ErrorKind::kInvalidArgument);
    }
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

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
  const std::size_t units = Utf16Length(*line).value_or(0);
  if (units >= kMaxCommandLineUnits) {
    return Fail("exec: command line too long: " + std::to_string(units) +
                    " UTF-16 units, at most " + std::to_string(kMaxCommandLineUnits - 1),
                ErrorKind::kInvalidArgument);
  }
  return line;
}

}  // namespace glent::platform
