// The fields of an X.509 certificate (RFC 5280) that support reads from a
// CA bundle: subject, issuer, validity and serial, read straight from the
// DER by a bounds-checked reader (the host build has no certificate library
// outside the HTTP client, and the Windows one's names would differ).
#ifndef GLENT_INTERNAL_BUNDLE_X509_FIELDS_H_
#define GLENT_INTERNAL_BUNDLE_X509_FIELDS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::bundle {

struct CertificateFields {
  std::string subject;  // "CN=Test CA, O=Glent" in the certificate's order
  std::string issuer;
  std::string not_before;  // "2024-01-02T03:04:05Z"
  std::string not_after;
  std::string serial;  // hex
};

// Refuses anything that is not a certificate's outline (kInvalidArgument):
// a length past its container, an unexpected tag, a time that is not UTC or
// generalized time, a nesting deeper than a certificate's.
Result<CertificateFields> ReadCertificateFields(std::string_view der);

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_X509_FIELDS_H_
