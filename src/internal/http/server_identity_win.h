// What the Windows client checks a server against, from the host of its
// address: a DNS name or an IP address, never one taken for the other.
#ifndef GLENT_INTERNAL_HTTP_SERVER_IDENTITY_WIN_H_
#define GLENT_INTERNAL_HTTP_SERVER_IDENTITY_WIN_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::helpers::http_internal {

struct ServerIdentity {
  // A DNS name without its trailing dot ("a.test." and "a.test" are one
  // name): sent as the server name (SNI) and matched against the
  // certificate's DNS names. Empty for an IP address, for which no server
  // name is sent (RFC 6066 3 allows only DNS names there).
  std::wstring dns_name;
  // An IP address literal's 4 or 16 bytes, network order: matched against
  // the certificate's IP address entries only. Empty for a name.
  std::string address;
  // What to connect to: the name as given, or the address in its usual
  // text form, without brackets.
  std::string connect_host;
  // The host as the address gave it, for error texts.
  std::string shown;
};

// The identity of `host` (as Url::host holds it: lower case, an IPv6
// literal in brackets). A host whose last label is a number is an IPv4
// address, in any of the forms an address parser takes ("127.0.0.1",
// "127.1", "0x7f.0.0.1", "2130706433"), and fails when it is none.
Result<ServerIdentity> IdentityOf(std::string_view host);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_SERVER_IDENTITY_WIN_H_
