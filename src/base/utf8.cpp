/*
 * Decodes strict UTF-8 one code point at a time. DecodeFirst checks the lead byte's range and the
 * allowed range of each following byte, then returns the value with its byte count, or length 0
 * for any invalid start. Utf16Length walks the text with it and counts two units for each value
 * above U+FFFF; IsValid is that walk succeeding.
 */
#include "base/utf8.h"

namespace glent::utf8 {

CodePoint DecodeFirst(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // A continuation byte at `i` within [lo, hi]; the narrowed ranges after
  // E0, ED, F0 and F4 are what rule out overlong forms, surrogates and
  // values past U+10FFFF.
  const auto continuation = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < text.size() && byte(i) >= lo && byte(i) <= hi;
  };
  // Empty input gets length 0, the same result as an invalid start.
  if (text.empty()) return {};
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // Leads C0 and C1 are left out because they could only encode values below 0x80, which are
  // overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(1)) return {};
    return {static_cast<char32_t>(((b0 & 0x1Fu) << 6) | (byte(1) & 0x3Fu)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!continuation(1, lo, hi) || !continuation(2)) return {};
    return {
        static_cast<char32_t>(((b0 & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu)),
        3};
  }
  // F0 needs a second byte of at least 0x90 and F4 one of at most 0x8F, which keeps the value
  // between 0x10000 and 0x10FFFF.
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!continuation(1, lo, hi) || !continuation(2) || !continuation(3)) return {};
    return {static_cast<char32_t>(((b0 & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) |
                                  ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu)),
            4};
  }
  // Bytes 80 to C1 and F5 to FF start no sequence.
  return {};
}

std::optional<std::size_t> Utf16Length(std::string_view text) {
  std::size_t units = 0;
  while (!text.empty()) {
    const CodePoint cp = DecodeFirst(text);
    if (cp.length == 0) return std::nullopt;
    // For example, F0 9F 98 80 decodes to 0x1F600 and counts as 2 units.
    units += cp.value >= 0x10000 ? 2 : 1;
    text.remove_prefix(cp.length);
  }
  return units;
}

bool IsValid(std::string_view text) { return Utf16Length(text).has_value(); }

}  // namespace glent::utf8
