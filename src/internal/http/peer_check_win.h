// The check of a server's certificate chain on Windows, against the pinned
// trust store or the system's.
#ifndef GLENT_INTERNAL_HTTP_PEER_CHECK_WIN_H_
#define GLENT_INTERNAL_HTTP_PEER_CHECK_WIN_H_

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <optional>
#include <string>

#include "base/error.h"
#include "internal/http/server_identity_win.h"
#include "internal/http/transport.h"

namespace glent::helpers::http_internal {

// The pinned trust store: the bundle's certificates as a store for chain
// building and as DER for comparison. Without pinning `store` is null.
struct PinnedAnchors {
  HCERTSTORE store = nullptr;
  const TrustAnchors* ders = nullptr;
};

// Checks the chain of `cert` (the server's leaf, whose store holds what the
// server sent along) for `server`. With pinning the chain must reach a
// certificate of the bundle, every certificate up to it must be sound, and
// the SSL policy (validity, usage, and a DNS name) must hold; without, the
// system's store decides. An IP address must be one of the leaf's IP
// address entries (its DNS names and subject do not count). Returns the
// failure, or nothing when the chain passed.
std::optional<Error> CheckServerChain(PCCERT_CONTEXT cert, const ServerIdentity& server,
                                      const PinnedAnchors& anchors);

// The text of a certificate or security error code.
std::string SecurityErrorText(DWORD code);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_PEER_CHECK_WIN_H_
