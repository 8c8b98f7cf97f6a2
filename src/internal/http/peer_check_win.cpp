#include "internal/http/peer_check_win.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/utf16_win.h"

namespace glent::helpers::http_internal {
namespace {

// The SSL policy's flag for a root the system does not know (the value of
// SECURITY_FLAG_IGNORE_UNKNOWN_CA, whose headers belong to WinINet and
// WinHTTP).
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
// Likewise SECURITY_FLAG_IGNORE_CERT_CN_INVALID: the policy skips the name,
// which this code has matched itself (an IP address).
constexpr DWORD kIgnoreName = 0x00001000;

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using StoreHandle = std::unique_ptr<void, StoreCloser>;

struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using ChainHandle = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// Texts of the errors a caller is likely to meet; not every system carries
// message texts for them.
const char* KnownErrorText(DWORD code) {
  switch (code) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "the name does not match";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "expired or not yet valid";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "untrusted root";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "incomplete chain";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "not valid for server authentication";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return "bad signature";
    case static_cast<DWORD>(SEC_E_ALGORITHM_MISMATCH):
      return "no protocol version or cipher in common";
    case static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE):
      return "the server sent a message that is not valid TLS";
    case static_cast<DWORD>(SEC_E_INTERNAL_ERROR):
      return "TLS internal error";
    default:
      return nullptr;
  }
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// True when one of the IP address entries of the leaf's subject
// alternative names is `address` (4 or 16 bytes; an IPv4 address does not
// match its IPv4-mapped IPv6 form). The subject's common name never
// counts for an address: the SSL policy of some systems (Wine's) would
// take a DNS name "127.0.0.1" for it and ignore real address entries.
bool HasIpAddressEntry(PCCERT_CONTEXT cert, const std::string& address) {
  for (const char* oid : {szOID_SUBJECT_ALT_NAME2, szOID_SUBJECT_ALT_NAME}) {
    const CERT_EXTENSION* extension =
        CertFindExtension(oid, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
    if (extension == nullptr) continue;
    CERT_ALT_NAME_INFO* raw = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &raw,
                             &size)) {
      continue;
    }
    const std::unique_ptr<CERT_ALT_NAME_INFO, LocalFreer> names(raw);
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
      if (entry.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS) continue;
      const std::string_view bytes(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                                   entry.IPAddress.cbData);
      if (bytes == address) return true;
    }
  }
  return false;
}

}  // namespace

std::string SecurityErrorText(DWORD code) {
  if (const char* known = KnownErrorText(code)) {
    return StrFormat("%s (0x%lx)", known, static_cast<unsigned long>(code));
  }
  return StrFormat("%s (0x%lx)", platform::win::Win32ErrorText(code).c_str(),
                   static_cast<unsigned long>(code));
}

std::optional<Error> CheckServerChain(PCCERT_CONTEXT cert, const ServerIdentity& server,
                                      const PinnedAnchors& anchors) {
  const bool pinned = anchors.store != nullptr;
  // The chain may use the bundle's certificates and whatever intermediates
  // the server sent along.
  StoreHandle extra;
  if (pinned) {
    extra.reset(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) return Error("tls: cannot make a certificate store");
    CertAddStoreToCollection(extra.get(), anchors.store, 0, 0);
    if (cert->hCertStore != nullptr) CertAddStoreToCollection(extra.get(), cert->hCertStore, 0, 0);
  }

  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  // The chain is built from what is at hand only: the certificates the
  // server sent, the bundle and the system's stores. Fetching a missing
  // issuer from the address a certificate names (AIA), or any other URL,
  // would reach out to places chosen by a certificate not yet checked, and
  // an automatic root update goes to the network as well; neither would
  // keep to the client's time limits.
  constexpr DWORD kNoRetrieval = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA |
                                 CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, pinned ? extra.get() : cert->hCertStore,
                               &para, kNoRetrieval, nullptr, &raw_chain)) {
    return Error(StrFormat("tls: cannot build the certificate chain: %s",
                           platform::win::Win32ErrorText(GetLastError()).c_str()));
  }
  const ChainHandle chain(raw_chain);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return Error("tls: empty certificate chain");
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];

  if (pinned) {
    // Trusted only when the chain reaches a certificate of the bundle,
    // compared byte for byte. What lies beyond it (a root the system may or
    // may not know) does not matter.
    const TrustAnchors& ders = *anchors.ders;
    DWORD anchor = simple->cElement;
    for (DWORD i = 0; i < simple->cElement && anchor == simple->cElement; ++i) {
      const CERT_CONTEXT* element = simple->rgpElement[i]->pCertContext;
      const std::string_view encoded(reinterpret_cast<const char*>(element->pbCertEncoded),
                                     element->cbCertEncoded);
      if (std::find(ders.begin(), ders.end(), encoded) != ders.end()) anchor = i;
    }
    if (anchor == simple->cElement) return Error("tls: certificate signed by unknown authority");
    // Up to the anchor every certificate must be sound: signature, validity
    // period, basic constraints, usage. Only the chain's end may be unknown.
    constexpr DWORD kEndOfChain = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    for (DWORD i = 0; i <= anchor; ++i) {
      const DWORD errors = simple->rgpElement[i]->TrustStatus.dwErrorStatus & ~kEndOfChain;
      if (errors != CERT_TRUST_NO_ERROR) {
        return Error(StrFormat("tls: certificate %lu of the chain is not valid (trust error 0x%lx)",
                               static_cast<unsigned long>(i), static_cast<unsigned long>(errors)));
      }
    }
  } else if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
    // Without pinning the system store decides, and any flaw of the chain
    // counts (some policy implementations let a partial chain pass).
    return Error(StrFormat("tls: certificate chain not trusted (trust error 0x%lx)",
                           static_cast<unsigned long>(chain->TrustStatus.dwErrorStatus)));
  }

  const bool by_address = !server.address.empty();
  if (by_address && !HasIpAddressEntry(cert, server.address)) {
    return Error(StrFormat("tls: certificate not valid for %s: it names no such IP address",
                           server.shown.c_str()));
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The root is known to be ours (checked above); the system's opinion of
  // it does not count. Validity and usage are still checked, and a DNS
  // name; an address was matched above and is not given to the policy.
  ssl.fdwChecks = (pinned ? kIgnoreUnknownCa : 0) | (by_address ? kIgnoreName : 0);
  ssl.pwszServerName = by_address ? nullptr : const_cast<wchar_t*>(server.dns_name.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return Error("tls: cannot check the certificate chain");
  }
  if (status.dwError != 0) {
    return Error(StrFormat("tls: certificate not valid for %s: %s", server.shown.c_str(),
                           SecurityErrorText(status.dwError).c_str()));
  }
  return std::nullopt;
}

}  // namespace glent::helpers::http_internal
