/*
 * Turns each secret given to Redactor into every lower-cased search form a program may have
 * written it in, and masks those forms in outside text. AddSecret derives the forms with the
 * encoders here and hands each one to AddPattern. AddPattern drops duplicates and files each form
 * in a bucket by its first byte, sorted longest first. Mask scans the text once, left to right,
 * replaces the longest form found at each position with "<masked NAME>", and then passes the
 * result through RedactAddresses. Text runs EscapeControls after Mask, and each step records what
 * it changed in the caller's Masked set.
 */
#include "internal/bundle/redactor.h"

#include <algorithm>
#include <cstdint>

#include "base/printable.h"
#include "base/utf8.h"
#include "internal/http/url.h"

namespace glent::bundle {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Lowering is ASCII only: bytes of 0x80 and above, including every UTF-8 byte, stay as they are,
// so case is ignored only for ASCII letters.
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Letters, digits and -._~, the bytes that percent-encoding leaves as they are.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsSubDelimOrColonAt(unsigned char c) {
  return std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

enum class Keep { kUnreserved, kPathChars };

// Example: "a b/c" gives "a%20b%2Fc", and with space_as_plus "a+b%2Fc"; kPathChars also keeps
// !$&'()*+,;=:@ but still escapes '/'. Hex is upper case, and matching ignores case, so "%2f" is
// found too.
std::string PercentEscape(std::string_view value, Keep keep, bool space_as_plus) {
  std::string out;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (space_as_plus && c == ' ') {
      out += '+';
    } else if (IsUnreserved(c) || (keep == Keep::kPathChars && IsSubDelimOrColonAt(c))) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void AppendU16Escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

std::string JsonEscape(std::string_view value, bool ascii_only, bool escape_slash) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += value[i++];
    } else if (c == '/' && escape_slash) {
      out += "\\/";
      ++i;
    } else if (c < 0x20) {
      static constexpr std::string_view kShort = "btnvfr";
      if (c >= 8 && c <= 13 && c != 11) {
        out += '\\';
        out += kShort[c - 8];
      } else {
        AppendU16Escape(out, c);
      }
      ++i;
    } else if (c >= 0x80 && ascii_only) {
      const utf8::CodePoint cp = utf8::DecodeFirst(value.substr(i));
      // A byte that does not start valid UTF-8 is copied as it is, and the scan moves on by one
      // byte.
      if (cp.length == 0) {
        out += value[i++];
        continue;
      }
      if (cp.value >= 0x10000) {
        const char32_t v = cp.value - 0x10000;
        AppendU16Escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
        AppendU16Escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        AppendU16Escape(out, static_cast<unsigned>(cp.value));
      }
      i += cp.length;
    } else {
      out += value[i++];
    }
  }
  return out;
}

// The text as UTF-16 code units in the given byte order; a byte that is not
// valid UTF-8 becomes the unit of its Latin-1 reading, as a lenient
// converter would make it.
std::string Utf16(std::string_view value, bool little_endian) {
  std::string out;
  // Each unit goes out as two bytes, low byte first when little_endian: 'A' gives 41 00, or 00 41
  // in the other order.
  const auto put = [&](unsigned unit) {
    const char lo = static_cast<char>(unit & 0xFF);
    const char hi = static_cast<char>(unit >> 8);
    out += little_endian ? lo : hi;
    out += little_endian ? hi : lo;
  };
  for (std::size_t i = 0; i < value.size();) {
    const utf8::CodePoint cp = utf8::DecodeFirst(value.substr(i));
    if (cp.length == 0) {
      put(static_cast<unsigned char>(value[i++]));
      continue;
    }
    if (cp.value >= 0x10000) {
      const char32_t v = cp.value - 0x10000;
      put(0xD800 + static_cast<unsigned>(v >> 10));
      put(0xDC00 + static_cast<unsigned>(v & 0x3FF));
    } else {
      put(static_cast<unsigned>(cp.value));
    }
    i += cp.length;
  }
  return out;
}

std::string Base64(std::string_view bytes, bool url_alphabet) {
  const char* const alphabet =
      url_alphabet ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                   : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char ch : bytes) {
    // Only the low `held` bits are pending; older bits shifted above them are cut off by the & 63
    // when each character is taken.
    bits = (bits << 8) | static_cast<unsigned char>(ch);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += alphabet[(bits >> held) & 63];
    }
  }
  // Two or four leftover bits are padded with zeros on the right, and no '=' is added, so one byte
  // gives two characters.
  if (held > 0) out += alphabet[(bits << (6 - held)) & 63];
  return out;
}

// The characters of the base64 form of `value`, seen `offset` bytes into a
// stream, that depend on its bytes alone.
std::string Base64Core(std::string_view value, std::size_t offset, bool url_alphabet) {
  // Example: with offset 1 and a 3-byte value, the 4 bytes encode to 6 characters, first = (8 + 5)
  // / 6 = 2 and end = 32 / 6 = 5, so characters 2 to 4 are kept. Character 1 mixes in the leading
  // byte's bits, and character 5 would mix in the next byte's bits.
  const std::string encoded = Base64(std::string(offset, '\0') + std::string(value), url_alphabet);
  const std::size_t first = (8 * offset + 5) / 6;
  const std::size_t end = 8 * (offset + value.size()) / 6;
  // A value too short to fill one character on its own gives nothing; AddSecret also drops cores
  // shorter than 6 characters.
  if (end <= first) return {};
  return encoded.substr(first, end - first);
}

bool EndsAddress(unsigned char c) {
  // An address ends at whitespace, a control byte, DEL or a quoting character; '<' ends it too, so
  // a "<masked ...>" placed by Mask closes an address at that point.
  return c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
         c == '`';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // prefix must already be lower case, because only the text is lowered.
    if (Lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i])) {
      return false;
    }
  }
  return true;
}

// Every http or https address in `text` through the HTTP client's error
// text redaction.
std::string RedactAddresses(std::string_view text, Masked* masked) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    std::size_t scheme = 0;
    if (StartsWithNoCase(rest, "https://")) {
      scheme = 8;
    } else if (StartsWithNoCase(rest, "http://")) {
      scheme = 7;
    }
    if (scheme == 0) {
      out += text[i++];
      continue;
    }
    std::size_t end = scheme;
    while (end < rest.size() && !EndsAddress(static_cast<unsigned char>(rest[end]))) ++end;
    const std::string_view address = rest.substr(0, end);
    const std::string shown = helpers::http_internal::RedactAddress(address);
    // An address is recorded as masked only when the redaction changed it.
    if (shown != address && masked != nullptr) masked->insert("address");
    out += shown;
    // Scanning resumes after the address, so its inside is not searched again for another scheme.
    i += end;
  }
  return out;
}

}  // namespace

void Redactor::AddPattern(std::string form, const std::string& name) {
  // Empty forms are dropped, which also keeps lowered[0] below in range.
  if (form.empty()) return;
  for (char& c : form) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
  for (const Pattern& p : patterns_) {
    // Many derived forms equal the raw value; a secret of only letters and digits escapes to
    // itself. A repeated form is kept once, under the first name given for it.
    if (p.lowered == form) return;
  }
  patterns_.push_back({std::move(form), "<masked " + name + ">", name});
  const std::size_t index = patterns_.size() - 1;
  // The bucket is keyed by the lowered first byte, the same key that Mask computes from the text.
  std::vector<std::size_t>& slot =
      by_first_[static_cast<unsigned char>(patterns_[index].lowered[0])];
  slot.push_back(index);
  // Longest first; among equal lengths the first added (std::sort with the
  // index as a tie-break: clang refuses libstdc++ 12's stable_sort buffer).
  std::sort(slot.begin(), slot.end(), [this](std::size_t a, std::size_t b) {
    const std::size_t la = patterns_[a].lowered.size(), lb = patterns_[b].lowered.size();
    // Example: patterns of lengths 8, 12 and 8, added as 0, 1 and 2, sort as 1, 0, 2.
    return la != lb ? la > lb : a < b;
  });
}

void Redactor::AddSecret(std::string_view name, std::string_view value) {
  if (value.empty()) return;
  const std::string n(name);
  AddPattern(std::string(value), n);
  // Three percent forms: every reserved byte escaped; the same with '+' for a space; and
  // sub-delimiters, ':' and '@' left as they are.
  AddPattern(PercentEscape(value, Keep::kUnreserved, false), n);
  AddPattern(PercentEscape(value, Keep::kUnreserved, true), n);
  AddPattern(PercentEscape(value, Keep::kPathChars, false), n);
  for (const bool ascii : {false, true}) {
    for (const bool slash : {false, true}) {
      // Each JSON form is escaped a second time for JSON text kept as a string inside JSON: '"'
      // becomes \" once and \\\" twice.
      const std::string once = JsonEscape(value, ascii, slash);
      AddPattern(once, n);
      AddPattern(JsonEscape(once, ascii, slash), n);
    }
  }
  AddPattern(Utf16(value, true), n);
  AddPattern(Utf16(value, false), n);
  // The value can start at byte offset 0, 1 or 2 within a 3-byte group, and each alignment gives a
  // different encoding.
  for (std::size_t offset = 0; offset < 3; ++offset) {
    for (const bool url : {false, true}) {
      // Too short a core would mask ordinary words.
      std::string core = Base64Core(value, offset, url);
      if (core.size() >= 6) AddPattern(std::move(core), n);
    }
  }
}

std::string Redactor::Mask(std::string_view text, Masked* masked) const {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::vector<std::size_t>& candidates =
        by_first_[Lower(static_cast<unsigned char>(text[i]))];
    const Pattern* hit = nullptr;
    for (const std::size_t index : candidates) {
      const Pattern& p = patterns_[index];
      // A pattern longer than the rest of the text cannot match here.
      if (p.lowered.size() > text.size() - i) continue;
      bool same = true;
      // k starts at 1 because the bucket already matched the first byte.
      for (std::size_t k = 1; k < p.lowered.size(); ++k) {
        if (Lower(static_cast<unsigned char>(text[i + k])) !=
            static_cast<unsigned char>(p.lowered[k])) {
          same = false;
          break;
        }
      }
      // The bucket is sorted longest first, so the first match is the longest form at this
      // position.
      if (same) {
        hit = &p;
        break;
      }
    }
    if (hit == nullptr) {
      out += text[i++];
      continue;
    }
    out += hit->replacement;
    if (masked != nullptr) masked->insert(hit->name);
    // Matches never overlap, because the scan resumes after the masked form.
    i += hit->lowered.size();
  }
  // Addresses are redacted after secrets, so a secret inside an address has already become a
  // "<masked ...>" marker, and that marker ends the address.
  return RedactAddresses(out, masked);
}

std::string Redactor::Text(std::string_view text, Masked* masked) const {
  bool changed = false;
  // Masking comes first so that the secret forms meet the text as it was written, before escaping
  // changes its bytes.
  std::string out = EscapeControls(Mask(text, masked), &changed);
  if (changed && masked != nullptr) masked->insert("control bytes");
  return out;
}

std::string EscapeControls(std::string_view text, bool* changed) {
  // A Windows line end is a line end, not a cursor move.
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a \r directly before \n is dropped; a lone \r stays for PrintableLines to escape.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  std::string out = PrintableLines(lines);
  // changed is compared against the text after CR-LF folding, so dropping a \r alone does not
  // count as a change.
  if (changed != nullptr) *changed = out != lines;
  return out;
}

}  // namespace glent::bundle
