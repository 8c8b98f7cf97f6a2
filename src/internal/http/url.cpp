/*
 * Turns absolute address text into a Url of lowercased scheme and host, an optional port, and a
 * percent-encoded path and query, and turns a Url back into its authority, request target and full
 * text. ParseUrl rejects control bytes, spaces, user information and malformed hosts or ports,
 * drops the fragment, encodes the path and query, and removes dot segments from the path.
 * ResolveReference builds an absolute address from a base Url and a reference, then passes it back
 * through ParseUrl, so each resolved address gets the same checks. RedactUserInfo and
 * RedactAddress mask credentials, query values and fragments so that BadUrl can quote an address
 * in its message.
 */
#include "internal/http/url.h"

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/printable.h"

namespace glent::helpers::http_internal {
namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Control characters and the space would let an address split the request
// line or a header; nothing in a valid address needs them raw.
bool IsForbidden(char c) {
  // The cast keeps bytes at or above 0x80, such as UTF-8 sequences, from reading as negative and
  // being rejected; they are percent-encoded later instead.
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f;
}

// Characters that may stand raw in a path or query (RFC 3986 pchar plus "/"
// and "?"); everything else is percent-encoded on the way in.
bool IsAllowedInPathOrQuery(char c) {
  if (IsAsciiAlpha(c) || IsAsciiDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':  // sub-delims
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

// Worked example: "%41" stays as it is, "%zz" becomes "%25zz", and the byte 0xC3 becomes "%C3",
// because 0xC3 >> 4 is 0xC and 0xC3 & 0x0f is 3.
std::string EncodePathOrQuery(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // text[0, copied) is in `out`; runs that need no escape go in whole.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The test i + 2 < size keeps both digit reads in range; a "%4" at the very end fails it and
    // is encoded as "%254".
    if (c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      continue;  // an escape that is already there stays as it is
    }
    if (c != '%' && IsAllowedInPathOrQuery(c)) continue;
    out.append(text, copied, i - copied);
    const auto u = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 0x0f];
    copied = i + 1;
  }
  out.append(text, copied);
  return out;
}

// False when no segment of `path` can be "." or "..", so dot-segment
// removal would leave it as it is.
bool MayHaveDotSegments(std::string_view path) {
  // This only decides whether RemoveDotSegments may be skipped. A true result can be wrong, as for
  // "/.hidden", and that costs only one call that leaves the path unchanged.
  return path.starts_with('.') || path.find("/.") != std::string_view::npos;
}

// The scheme of `text` when it starts with one ("https:"), else "".
std::string_view SchemeOf(std::string_view text) {
  // A scheme is a letter followed by letters, digits, '+', '-' or '.', ending at the first ':'.
  // For "a/b:c" the '/' stops the scan and the result is empty; "C:\x" yields "C".
  if (text.empty() || !IsAsciiAlpha(text[0])) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

bool IsRegNameChar(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_';
}

Error BadUrl(std::string_view text, std::string_view why) {
  // The address may be a server's Location: its control bytes are shown
  // escaped, never passed on to a terminal.
  const std::string shown = Printable(RedactAddress(text));
  // "%.*s" takes the length explicitly because a string_view need not end in a NUL.
  return Error(StrFormat("invalid address \"%s\": %.*s", shown.c_str(),
                         static_cast<int>(why.size()), why.data()),
               ErrorKind::kInvalidArgument);
}

}  // namespace

std::string RedactUserInfo(std::string_view text) {
  // The authority follows "//" (after a scheme, or at the start of a
  // scheme-relative reference) and ends at the first "/", "?" or "#".
  std::size_t start = std::string_view::npos;
  if (!SchemeOf(text).empty() && text.substr(SchemeOf(text).size() + 1).starts_with("//")) {
    start = SchemeOf(text).size() + 3;
  } else if (text.starts_with("//")) {
    start = 2;
  }
  if (start == std::string_view::npos) return std::string(text);
  const std::size_t end = text.find_first_of("/?#", start);
  const std::string_view authority =
      text.substr(start, end == std::string_view::npos ? end : end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out += "***";
  out += text.substr(start + at);
  return out;
}

// Each query item keeps its name and has its value replaced by kMaskedValue. Items with no '=' or
// an empty value are kept as they are, so "?a=1&b&c=" keeps b and c= and masks only a's value. A
// fragment is masked only when it is non-empty.
std::string RedactAddress(std::string_view text) {
  const std::string redacted = RedactUserInfo(text);
  std::string_view rest = redacted;
  const std::size_t hash = rest.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
  rest = rest.substr(0, hash);
  const std::size_t question = rest.find('?');
  std::string out(rest.substr(0, question));
  if (question != std::string_view::npos) {
    out += '?';
    std::string_view query = rest.substr(question + 1);
    while (true) {
      const std::size_t amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos || eq + 1 == item.size()) {
        out += item;
      } else {
        out += item.substr(0, eq + 1);
        out += kMaskedValue;
      }
      if (amp == std::string_view::npos) break;
      out += '&';
      query.remove_prefix(amp + 1);
    }
  }
  if (hash != std::string_view::npos) {
    out += '#';
    if (!fragment.empty()) out += kMaskedValue;
  }
  return out;
}

int Url::EffectivePort() const {
  // For a Url from ParseUrl the port is 1 to 5 digits within 1..65535, so stoi cannot fail. An
  // empty port gives 443 for https and 80 for any other scheme.
  if (!port.empty()) return std::stoi(port);
  return scheme == "https" ? 443 : 80;
}

std::string Url::Authority() const { return port.empty() ? host : host + ":" + port; }

// has_query keeps a bare trailing "?" in the target: "/p?" has an empty query but still ends in
// '?'.
std::string Url::RequestTarget() const { return has_query ? path + "?" + query : path; }

std::string Url::String() const { return scheme + "://" + Authority() + RequestTarget(); }

// Each loop step removes one leading piece of `in`. Trace for "/a/b/../c": out becomes "/a" and
// then "/a/b"; "/../c" becomes "/c" and drops "/b"; "/c" is appended, giving "/a/c". A leading
// "../" is dropped, so the path never climbs above its start.
std::string RemoveDotSegments(std::string_view path) {
  std::string in(path);
  std::string out;
  auto drop_last_segment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      // "/." and "/.." leave "/" behind, so the result keeps its trailing slash ("/a/." becomes
      // "/a/").
      in.resize(1);
    } else if (in.starts_with("/../")) {
      in.erase(0, 3);
      drop_last_segment();
    } else if (in == "/..") {
      in.resize(1);
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // This copies one segment together with its leading '/' and stops before the next '/'.
      const std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      const std::size_t len = next == std::string::npos ? in.size() : next;
      out.append(in, 0, len);
      in.erase(0, len);
    }
  }
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  for (char c : text) {
    if (IsForbidden(c)) return std::unexpected(BadUrl(text, "control character or space"));
  }
  const std::string_view scheme = SchemeOf(text);
  if (scheme.empty()) return std::unexpected(BadUrl(text, "missing scheme"));
  std::string_view rest = text.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return std::unexpected(BadUrl(text, "missing host"));
  rest.remove_prefix(2);

  Url url;
  url.scheme.assign(scheme);
  for (char& c : url.scheme) c = AsciiLower(c);

  // The authority ends at the first '/', '?' or '#'; with none of them the rest is empty and the
  // path defaults to "/".
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(BadUrl(text, "user information is not supported"));
  }

  std::string_view host = authority;
  std::string_view port;
  // The host keeps its brackets, and only hex digits, ':' and '.' may stand inside them. For "[]"
  // the check loops over nothing, and the empty-host test below rejects it.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(BadUrl(text, "unclosed '['"));
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected(BadUrl(text, "bad host"));
      port = after.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!IsHexDigit(c) && c != ':' && c != '.') return std::unexpected(BadUrl(text, "bad host"));
    }
  } else {
    // The last ':' splits host from port, so "h:" gives an empty port and is treated like "h".
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (char c : host) {
      if (!IsRegNameChar(c)) return std::unexpected(BadUrl(text, "bad host"));
    }
  }
  if (host.empty() || host == "[]") return std::unexpected(BadUrl(text, "missing host"));
  url.host.assign(host);
  for (char& c : url.host) c = AsciiLower(c);

  if (!port.empty()) {
    // At most five digits keep value at or below 99999, so the loop cannot overflow before the
    // range check.
    if (port.size() > 5) return std::unexpected(BadUrl(text, "bad port"));
    int value = 0;
    for (char c : port) {
      if (!IsAsciiDigit(c)) return std::unexpected(BadUrl(text, "bad port"));
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::unexpected(BadUrl(text, "bad port"));
    // Leading zeros go ("0443" is 443).
    url.port = port[0] == '0' ? std::to_string(value) : std::string(port);
  }

  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  const std::string_view path = rest.substr(0, question);
  // The path always starts with '/' here, because the rest after the authority begins with '/',
  // '?' or '#', or is empty and becomes "/".
  std::string encoded = EncodePathOrQuery(path.empty() ? "/" : path);
  url.path = MayHaveDotSegments(encoded) ? RemoveDotSegments(encoded) : std::move(encoded);
  if (url.path.empty()) url.path.push_back('/');
  if (question != std::string_view::npos) {
    url.has_query = true;
    url.query = EncodePathOrQuery(rest.substr(question + 1));
  }
  return url;
}

Result<Url> ResolveReference(const Url& base, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  // An absolute reference is parsed alone, and a reference starting with "//" takes only the
  // base's scheme.
  if (!SchemeOf(reference).empty()) return ParseUrl(reference);
  if (reference.starts_with("//")) return ParseUrl(base.scheme + ":" + std::string(reference));

  const std::size_t question = reference.find('?');
  const std::string_view ref_path = reference.substr(0, question);
  std::string target = base.scheme + "://" + base.Authority();
  // The base path and query are already encoded, and EncodePathOrQuery leaves existing %XX escapes
  // alone, so parsing them again does not encode them twice.
  if (ref_path.empty()) {
    target += base.path;
  } else if (ref_path.starts_with("/")) {
    target += ref_path;
  } else {
    // Merge: the base path up to its last segment, then the reference.
    target += base.path.substr(0, base.path.rfind('/') + 1);
    target += ref_path;
  }
  // A query in the reference replaces the base query. The base query survives only when the
  // reference has neither a path nor a query.
  if (question != std::string_view::npos) {
    target += reference.substr(question);
  } else if (ref_path.empty() && base.has_query) {
    target += "?" + base.query;
  }
  return ParseUrl(target);
}

}  // namespace glent::helpers::http_internal
