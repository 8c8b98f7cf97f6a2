// PEM text (RFC 7468 blocks, as certificate bundles hold them) to DER bytes.
#ifndef GLENT_INTERNAL_HTTP_PEM_H_
#define GLENT_INTERNAL_HTTP_PEM_H_

#include <string>
#include <string_view>
#include <vector>

namespace glent::helpers::http_internal {

struct PemBlock {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
  bool has_headers = false;
  std::string bytes;  // the decoded content
};

// Every well-formed block, in order. Text between blocks is ignored; a
// block that is malformed (no matching end line, bad base64) is skipped and
// the scan goes on after its begin line.
std::vector<PemBlock> DecodePemBlocks(std::string_view text);

// The contents of the blocks labelled CERTIFICATE that carry no PEM headers.
// Whether each holds an X.509 certificate is for the TLS backend to decide.
std::vector<std::string> CertificateBlocks(std::string_view text);

// True when `der` is exactly one DER element (tag, definite length and that
// many content bytes) with nothing after it.
bool IsSingleDerElement(std::string_view der);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_PEM_H_
