// Small text helpers for the ASCII-only comparisons that Windows names need
// (drive letters, extensions, device names): case is folded for A-Z only,
// every other byte compares as it is.
#ifndef GLENT_BASE_ASCII_H_
#define GLENT_BASE_ASCII_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glent::ascii {

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLower(c);
  return out;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// "C:" at the start of a path ("C:", "c:x", "C:\x").
constexpr bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

// Splits a ";" list the way Windows reads PATH and PATHEXT: an entry may be
// put in double quotes (so that it can hold a ";"); the quotes are not part
// of it. Empty entries are dropped.
inline std::vector<std::string> SplitSearchList(std::string_view list) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace glent::ascii

#endif  // GLENT_BASE_ASCII_H_
