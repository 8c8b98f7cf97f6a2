#include "internal/http/pem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glent::helpers::http_internal {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The line starting at `pos` without its line break and trailing blanks, and
// where the next line starts.
std::pair<std::string_view, std::size_t> LineAt(std::string_view text, std::size_t pos) {
  const std::size_t eol = text.find('\n', pos);
  const std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
  return {TrimRight(text.substr(pos, next - pos)), next};
}

// Where `marker` starts a line at or after `pos`.
std::size_t FindAtLineStart(std::string_view text, std::string_view marker, std::size_t pos) {
  for (std::size_t at = text.find(marker, pos); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; white space between characters is ignored.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string chars;
  for (char c : text) {
    if (!IsSpace(c)) chars += c;
  }
  if (chars.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t i = 0; i < chars.size(); i += 4) {
    const bool last = i + 4 == chars.size();
    int pad = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = chars[i + j];
      int value = 0;
      if (c == '=') {
        // Padding only at the end of the last group, at most two.
        if (!last || j < 2) return std::nullopt;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        value = Base64Value(c);
        if (value < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    out += static_cast<char>((group >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((group >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace

std::vector<PemBlock> DecodePemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::size_t pos = 0;
  while (true) {
    const std::size_t begin = FindAtLineStart(text, kBegin, pos);
    if (begin == std::string_view::npos) break;
    const auto [begin_line, body_start] = LineAt(text, begin);
    // A malformed block is skipped; the scan resumes after its begin line,
    // so a good block behind a broken one is still found.
    pos = body_start;
    if (!begin_line.ends_with(kDashes) || begin_line.size() < kBegin.size() + kDashes.size()) {
      continue;
    }
    PemBlock block;
    block.label = std::string(
        begin_line.substr(kBegin.size(), begin_line.size() - kBegin.size() - kDashes.size()));

    // Optional RFC 1421 style headers ("Proc-Type: 4,ENCRYPTED") before the
    // base64 text; base64 never holds a colon.
    std::size_t content_start = body_start;
    while (content_start < text.size()) {
      const auto [line, next] = LineAt(text, content_start);
      if (line.find(':') == std::string_view::npos) break;
      block.has_headers = true;
      content_start = next;
    }

    const std::string end_marker = "-----END " + block.label + std::string(kDashes);
    const std::size_t end = FindAtLineStart(text, end_marker, content_start);
    if (end == std::string_view::npos) continue;
    const auto [end_line, after_end] = LineAt(text, end);
    if (end_line != end_marker) continue;  // trailing text after the end marker

    std::optional<std::string> bytes =
        DecodeBase64(text.substr(content_start, end - content_start));
    if (!bytes) continue;
    block.bytes = std::move(*bytes);
    blocks.push_back(std::move(block));
    pos = after_end;
  }
  return blocks;
}

std::vector<std::string> CertificateBlocks(std::string_view text) {
  std::vector<std::string> ders;
  for (PemBlock& block : DecodePemBlocks(text)) {
    if (block.label == "CERTIFICATE" && !block.has_headers) ders.push_back(std::move(block.bytes));
  }
  return ders;
}

bool IsSingleDerElement(std::string_view der) {
  if (der.size() < 2) return false;
  std::size_t pos = 1;
  if ((static_cast<unsigned char>(der[0]) & 0x1f) == 0x1f) {
    // High tag number: continuation bytes have the top bit set.
    while (pos < der.size() && (static_cast<unsigned char>(der[pos]) & 0x80) != 0) ++pos;
    ++pos;
  }
  if (pos >= der.size()) return false;
  const auto first = static_cast<unsigned char>(der[pos++]);
  std::uint64_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7f;
    // 0x80 is the indefinite form, which DER does not allow.
    if (count == 0 || count > 8 || pos + count > der.size()) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8) | static_cast<unsigned char>(der[pos++]);
    }
  }
  return length == der.size() - pos;
}

}  // namespace glent::helpers::http_internal
