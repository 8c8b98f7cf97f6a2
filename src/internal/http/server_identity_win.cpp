#include "internal/http/server_identity_win.h"

// <winsock2.h> must come before <windows.h>.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf16_win.h"

namespace glent::helpers::http_internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

// One part of an IPv4 address as inet_aton and URL parsers read it:
// decimal, octal after a leading 0, hex after 0x. Empty when it is not
// a number at all.
std::optional<std::uint64_t> Ipv4Part(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && part[1] == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return base == 16 ? std::optional<std::uint64_t>(0) : std::nullopt;
  if (part.size() > 12) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = IsDigit(c) ? c - '0' : IsHex(c) ? c - 'a' + 10 : 99;
    if (digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// True when the last label is a number: the host is then meant as an IPv4
// address (as URL parsers decide), never as a name.
bool EndsInANumber(std::string_view host) {
  const std::size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.starts_with("0x")) {
    for (char c : last.substr(2)) {
      if (!IsHex(c)) return false;
    }
    return true;
  }
  for (char c : last) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// The four bytes of an IPv4 address in one to four parts ("127.1" is
// 127.0.0.1: the last part fills the bytes left).
std::optional<std::string> ParseIpv4(std::string_view host) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = host.find('.');
    std::optional<std::uint64_t> part = Ipv4Part(host.substr(0, dot));
    if (!part || parts.size() == 4) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
    value |= parts[i] << (8 * (3 - i));
  }
  const std::uint64_t last_max = (std::uint64_t{1} << (8 * (5 - parts.size()))) - 1;
  if (parts.back() > last_max) return std::nullopt;
  value |= parts.back();
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * (3 - i))) & 0xff);
  return bytes;
}

}  // namespace

Result<ServerIdentity> IdentityOf(std::string_view host) {
  ServerIdentity identity;
  identity.shown = std::string(host);
  if (host.starts_with("[")) {
    if (host.size() < 3 || !host.ends_with("]")) return Fail("bad IPv6 address");
    const std::string inner(host.substr(1, host.size() - 2));
    Result<std::wstring> wide = platform::win::Utf8ToUtf16(inner);
    IN6_ADDR address{};
    if (!wide || InetPtonW(AF_INET6, wide->c_str(), &address) != 1) {
      return Fail("bad IPv6 address");
    }
    identity.address.assign(reinterpret_cast<const char*>(&address), sizeof address);
    identity.connect_host = inner;
    return identity;
  }
  // An absolute name ("a.test.") is the same name; a second dot is not.
  std::string_view name = host;
  if (name.ends_with(".")) name.remove_suffix(1);
  if (name.empty() || name.ends_with(".")) return Fail("bad host name");
  if (EndsInANumber(name)) {
    std::optional<std::string> bytes = ParseIpv4(name);
    if (!bytes) return Fail("bad IPv4 address");
    identity.address = std::move(*bytes);
    const auto* b = reinterpret_cast<const unsigned char*>(identity.address.data());
    identity.connect_host = StrFormat("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return identity;
  }
  Result<std::wstring> wide = platform::win::Utf8ToUtf16(name);
  if (!wide) return Fail("address is not valid text");
  identity.dns_name = std::move(*wide);
  identity.connect_host = std::string(host);
  return identity;
}

}  // namespace glent::helpers::http_internal
