// The one UTF-8 decoder of the agent. Strict, as the Windows conversion with
// MB_ERR_INVALID_CHARS is: a sequence is valid only in its shortest form,
// never encodes a UTF-16 surrogate (U+D800 to U+DFFF) and never goes past
// U+10FFFF. Anything else (a stray continuation byte, a truncated sequence,
// a byte that starts no sequence) is invalid, so text that one part of the
// program accepts is text that every other part, and the system, reads the
// same way.
#ifndef GLENT_BASE_UTF8_H_
#define GLENT_BASE_UTF8_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace glent::utf8 {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes taken, 1 to 4; 0 when the text does not start validly
};

// The code point at the start of `text` (which must not be empty).
CodePoint DecodeFirst(std::string_view text);

bool IsValid(std::string_view text);

// How many UTF-16 units the text takes (a code point past U+FFFF takes
// two), or nullopt when it is not valid UTF-8.
std::optional<std::size_t> Utf16Length(std::string_view text);

}  // namespace glent::utf8

#endif  // GLENT_BASE_UTF8_H_
