// The encodings a program may have written a secret in, for the tests that
// check the redactor masks each of them: written out here apart from the
// redactor's own code, so that a fault in one is not repeated in the other.
#ifndef GLENT_INTERNAL_BUNDLE_TESTS_ENCODINGS_H_
#define GLENT_INTERNAL_BUNDLE_TESTS_ENCODINGS_H_

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

namespace glent::bundle::testing {

// Percent-escaping of all but the unreserved characters; with `plus`, the
// query form, where a space is '+'.
inline std::string Percent(const std::string& v, bool plus) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Base64 with padding, group by group.
inline std::string Base64(const std::string& in) {
  static const char* const a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? a[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// ASCII text as UTF-16, little-endian (as Windows writes it) or big-endian.
inline std::string Utf16(const std::string& ascii, bool little) {
  std::string out;
  for (const char c : ascii) {
    out += little ? c : '\0';
    out += little ? '\0' : c;
  }
  return out;
}

}  // namespace glent::bundle::testing

#endif  // GLENT_INTERNAL_BUNDLE_TESTS_ENCODINGS_H_
