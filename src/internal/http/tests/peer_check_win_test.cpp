// What the Windows client checks a server's certificate against: the
// identity of the address's host (a DNS name or an IP address), and the
// chain check for it, with certificates made here for each case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/http/peer_check_win.h"
#include "internal/http/server_identity_win.h"

namespace glent::helpers::http_internal {
namespace {

using ::testing::HasSubstr;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

const std::string kLoopback4 = Bytes({127, 0, 0, 1});
const std::string kLoopback6 = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

TEST(ServerIdentityTest, TellsNamesFromAddresses) {
  struct Case {
    const char* host;
    const wchar_t* dns_name;  // "" for an address
    std::string address;
    const char* connect_host;
  };
  const Case cases[] = {
      {"a.test", L"a.test", "", "a.test"},
      // An absolute name is the same name, sent and checked without its dot.
      {"a.test.", L"a.test", "", "a.test."},
      {"1a.test", L"1a.test", "", "1a.test"},
      {"test.1a", L"test.1a", "", "test.1a"},
      {"127.0.0.1", L"", kLoopback4, "127.0.0.1"},
      {"127.0.0.1.", L"", kLoopback4, "127.0.0.1"},
      // The forms that address parsers (and so the host backend) take.
      {"127.1", L"", kLoopback4, "127.0.0.1"},
      {"0x7f.0.0.1", L"", kLoopback4, "127.0.0.1"},
      {"0177.0.0.1", L"", kLoopback4, "127.0.0.1"},
      {"2130706433", L"", kLoopback4, "127.0.0.1"},
      {"10.0.258", L"", Bytes({10, 0, 1, 2}), "10.0.1.2"},
      {"[::1]", L"", kLoopback6, "::1"},
      {"[::ffff:127.0.0.1]", L"", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}),
       "::ffff:127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Result<ServerIdentity> identity = IdentityOf(c.host);
    ASSERT_TRUE(identity.has_value()) << identity.error().message();
    EXPECT_EQ(identity->dns_name, c.dns_name);
    EXPECT_EQ(identity->address, c.address);
    EXPECT_EQ(identity->connect_host, c.connect_host);
    EXPECT_EQ(identity->shown, c.host);
  }
  // A last label that is a number makes an address or nothing: never a
  // name that a DNS server could answer for.
  for (const char* bad : {"256.0.0.1", "1.2.3.4.5", "1.2.3.0x100", "08.0.0.1", "a.test..",
                          "[1::2::3]", "[::1", "."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IdentityOf(bad).has_value());
  }
}

struct ContextFreer {
  void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using CertHandle = std::unique_ptr<const CERT_CONTEXT, ContextFreer>;

// One entry of a certificate's subject alternative names.
struct AltName {
  bool ip;
  std::string value;  // a DNS name, or the address's bytes
};

// A self-signed certificate (RSA, SHA-256, valid from an hour ago for a
// day) with this subject common name and these alternative names.
CertHandle MakeCertificate(const wchar_t* common_name, const std::vector<AltName>& names) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    ADD_FAILURE() << "CryptAcquireContextW: " << GetLastError();
    return nullptr;
  }
  HCRYPTKEY key = 0;
  if (!CryptGenKey(provider, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key)) {
    ADD_FAILURE() << "CryptGenKey: " << GetLastError();
    CryptReleaseContext(provider, 0);
    return nullptr;
  }
  const std::wstring subject_text = std::wstring(L"CN=") + common_name;
  DWORD subject_size = 0;
  CertStrToNameW(X509_ASN_ENCODING, subject_text.c_str(), CERT_X500_NAME_STR, nullptr, nullptr,
                 &subject_size, nullptr);
  std::vector<BYTE> subject(subject_size);
  CertStrToNameW(X509_ASN_ENCODING, subject_text.c_str(), CERT_X500_NAME_STR, nullptr,
                 subject.data(), &subject_size, nullptr);
  CERT_NAME_BLOB subject_blob{subject_size, subject.data()};

  std::vector<std::wstring> dns(names.size());
  std::vector<CERT_ALT_NAME_ENTRY> entries(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].ip) {
      entries[i].dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
      entries[i].IPAddress.cbData = static_cast<DWORD>(names[i].value.size());
      entries[i].IPAddress.pbData =
          reinterpret_cast<BYTE*>(const_cast<char*>(names[i].value.data()));
    } else {
      dns[i].assign(names[i].value.begin(), names[i].value.end());
      entries[i].dwAltNameChoice = CERT_ALT_NAME_DNS_NAME;
      entries[i].pwszDNSName = dns[i].data();
    }
  }
  CERT_ALT_NAME_INFO alt{static_cast<DWORD>(entries.size()), entries.data()};
  BYTE* encoded = nullptr;
  DWORD encoded_size = 0;
  CERT_EXTENSION extension{};
  CERT_EXTENSIONS extensions{0, &extension};
  if (!names.empty()) {
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, &alt, CRYPT_ENCODE_ALLOC_FLAG,
                             nullptr, &encoded, &encoded_size)) {
      ADD_FAILURE() << "CryptEncodeObjectEx: " << GetLastError();
    }
    extension.pszObjId = const_cast<char*>(szOID_SUBJECT_ALT_NAME2);
    extension.Value = {encoded_size, encoded};
    extensions.cExtension = 1;
  }
  CRYPT_ALGORITHM_IDENTIFIER sha256{const_cast<char*>(szOID_RSA_SHA256RSA), {0, nullptr}};
  SYSTEMTIME start;
  SYSTEMTIME end;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
  constexpr ULONGLONG kHour = 3600ULL * 10000000ULL;
  for (auto [time, offset] : {std::pair{&start, -1LL}, std::pair{&end, 24LL}}) {
    ULARGE_INTEGER shifted;
    shifted.QuadPart = t.QuadPart + offset * static_cast<LONGLONG>(kHour);
    FILETIME file{shifted.LowPart, shifted.HighPart};
    FileTimeToSystemTime(&file, time);
  }
  CRYPT_KEY_PROV_INFO key_info{};
  key_info.dwProvType = PROV_RSA_AES;
  key_info.dwKeySpec = AT_SIGNATURE;
  PCCERT_CONTEXT cert = CertCreateSelfSignCertificate(provider, &subject_blob, 0, &key_info,
                                                      &sha256, &start, &end, &extensions);
  if (cert == nullptr) ADD_FAILURE() << "CertCreateSelfSignCertificate: " << GetLastError();
  if (encoded != nullptr) LocalFree(encoded);
  CryptDestroyKey(key);
  CryptReleaseContext(provider, 0);
  return CertHandle(cert);
}

// Checks `cert` for `host` with the certificate itself as the pinned
// bundle; the failure's text, or "" when it passed.
std::string Check(PCCERT_CONTEXT cert, const char* host) {
  Result<ServerIdentity> identity = IdentityOf(host);
  if (!identity) return "bad host: " + identity.error().message();
  struct StoreCloser {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
  };
  std::unique_ptr<void, StoreCloser> store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  CertAddCertificateContextToStore(store.get(), cert, CERT_STORE_ADD_ALWAYS, nullptr);
  const TrustAnchors ders = {
      std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded)};
  std::optional<Error> failure =
      CheckServerChain(cert, *identity, PinnedAnchors{store.get(), &ders});
  return failure ? failure->message() : "";
}

// An IP literal matches IP address entries only, a DNS name DNS names only
// (the SSL policy's part), and an absolute name is the same name. Under
// Wine the SSL policy alone took "127.0.0.1" for a DNS name: it accepted a
// DNS entry "127.0.0.1" and refused a real address entry.
TEST(PeerCheckTest, NamesAndAddressesMatchTheirOwnKindOfEntry) {
  const CertHandle by_name = MakeCertificate(L"a.test", {{false, "a.test"}});
  const CertHandle address_as_name = MakeCertificate(L"127.0.0.1", {{false, "127.0.0.1"}});
  const CertHandle address_in_subject_only = MakeCertificate(L"127.0.0.1", {});
  const CertHandle by_address4 = MakeCertificate(L"loopback", {{true, kLoopback4}});
  const CertHandle by_address6 = MakeCertificate(L"loopback", {{true, kLoopback6}});
  const CertHandle both =
      MakeCertificate(L"b.test", {{false, "b.test"}, {true, Bytes({10, 0, 0, 1})}});
  ASSERT_TRUE(by_name && address_as_name && address_in_subject_only && by_address4 && by_address6 &&
              both);
  struct Case {
    PCCERT_CONTEXT cert;
    const char* host;
    bool passes;
  };
  const Case cases[] = {
      {by_name.get(), "a.test", true},
      {by_name.get(), "a.test.", true},
      {by_name.get(), "b.test", false},
      {address_as_name.get(), "127.0.0.1", false},
      {address_in_subject_only.get(), "127.0.0.1", false},
      {by_address4.get(), "127.0.0.1", true},
      {by_address4.get(), "127.1", true},
      {by_address4.get(), "127.0.0.2", false},
      {by_address4.get(), "[::ffff:127.0.0.1]", false},
      {by_address4.get(), "loopback", false},
      {by_address6.get(), "[::1]", true},
      {by_address6.get(), "[0:0:0:0:0:0:0:1]", true},
      {by_address6.get(), "127.0.0.1", false},
      {both.get(), "b.test", true},
      {both.get(), "10.0.0.1", true},
      {both.get(), "10.0.0.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string failure = Check(c.cert, c.host);
    if (c.passes) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_THAT(failure, HasSubstr(std::string("certificate not valid for ") + c.host));
    }
  }
}

}  // namespace
}  // namespace glent::helpers::http_internal
