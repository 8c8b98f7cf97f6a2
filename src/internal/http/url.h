// Absolute https addresses as the HTTP client handles them: parsing,
// resolving a redirect's Location against the address that answered, and
// the parts each network backend needs.
#ifndef GLENT_INTERNAL_HTTP_URL_H_
#define GLENT_INTERNAL_HTTP_URL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::helpers::http_internal {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::string port;    // decimal digits, or "" for the scheme's default
  std::string path;    // starts with "/", dot segments removed
  std::string query;   // without the "?"
  bool has_query = false;

  // The port to connect to: the explicit one, else 443 (https) or 80.
  int EffectivePort() const;
  // host[:port], as the Host header carries it.
  std::string Authority() const;
  // path[?query], as the request line carries it.
  std::string RequestTarget() const;
  // scheme://authority/path[?query] (a fragment is never kept).
  std::string String() const;
};

// Parses an absolute address. Refuses a missing scheme or host, user
// information, a bad port, and control characters or spaces anywhere, so a
// request line can never be split by what an address holds. Bytes outside
// ASCII are percent-encoded; the fragment is dropped.
Result<Url> ParseUrl(std::string_view text);

// The target of `reference` (a Location value: absolute, scheme-relative,
// absolute-path or relative) seen from `base`.
Result<Url> ResolveReference(const Url& base, std::string_view reference);

// `text` with the user information of its authority ("user:password@")
// replaced by "***@", for error texts; other text is returned unchanged.
std::string RedactUserInfo(std::string_view text);

// What stands in for a query value in error texts.
inline constexpr std::string_view kMaskedValue = "<masked>";

// An address as error texts show it: no user information (RedactUserInfo),
// every query value replaced by kMaskedValue with its name kept
// ("/doctor?node_key=<masked>"), and a fragment replaced likewise. Query
// values carry secrets (the node key) and error texts end up in reports
// and logs. An item without "=" is a name and stays; an empty value stays
// empty.
std::string RedactAddress(std::string_view text);

// Dot-segment removal of a path that starts with "/".
std::string RemoveDotSegments(std::string_view path);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_URL_H_
