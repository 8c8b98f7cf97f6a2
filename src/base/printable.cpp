#include "base/printable.h"

#include <algorithm>
#include <cstdio>

#include "base/utf8.h"

namespace glent {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Code points above U+009F that print nothing of their own: the format
// characters (general category Cf), the line and paragraph separators, and
// the tag characters. Ordered.
constexpr Range kInvisible[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space and joiners, LRM, RLM
    {0x2028, 0x202E},    // line and paragraph separators, bidirectional overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // bidirectional isolates, deprecated format characters
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0000, 0xE007F},  // tags
};

void AppendHex(std::string& out, const char* format, unsigned long value) {
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, static_cast<std::size_t>(n));
}

std::string Escape(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte >= 0x20 && byte < 0x7F) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    if (byte < 0x80) {
      switch (byte) {
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += keep_line_feeds ? "\n" : "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          AppendHex(out, "\\x%02lx", byte);
      }
      text.remove_prefix(1);
      continue;
    }
    const utf8::CodePoint cp = utf8::DecodeFirst(text);
    if (cp.length == 0) {
      AppendHex(out, "\\x%02lx", byte);
      text.remove_prefix(1);
      continue;
    }
    if (IsPrintableCodePoint(cp.value)) {
      out.append(text.substr(0, cp.length));
    } else {
      AppendHex(out, cp.value > 0xFFFF ? "\\U%08lx" : "\\u%04lx", cp.value);
    }
    text.remove_prefix(cp.length);
  }
  return out;
}

}  // namespace

bool IsPrintableCodePoint(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  // Noncharacters: U+FDD0 to U+FDEF and the last two of every plane.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
  // Surrogates and values past U+10FFFF are no characters at all.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  for (const Range& r : kInvisible) {
    if (c < r.first) return true;
    if (c <= r.last) return false;
  }
  return true;
}

std::string Printable(std::string_view text) { return Escape(text, false); }

std::string PrintableLines(std::string_view text) { return Escape(text, true); }

Error PrintableError(const Error& error) {
  const std::string& message = error.message();
  if (const Error* cause = error.cause()) {
    // A wrapper's message is "context: cause" (Error::Wrap); the context is
    // escaped on its own and the cause in its turn.
    const std::string& inner = cause->message();
    const std::size_t context_size = message.size() - std::min(message.size(), inner.size() + 2);
    if (message.size() >= inner.size() + 2 && message.ends_with(inner) &&
        message.compare(context_size, 2, ": ") == 0) {
      return Error::Wrap(Printable(std::string_view(message).substr(0, context_size)),
                         PrintableError(*cause), error.where());
    }
  }
  return Error(Printable(message), error.kind(), error.where());
}

}  // namespace glent
