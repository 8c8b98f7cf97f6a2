// The support bundle's certificate reader on arbitrary DER: it must refuse
// or read, never read past its input (ASan), and what it reads must be
// well-formed times.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/bundle/x509_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view der(reinterpret_cast<const char*>(data), size);
  glent::Result<glent::bundle::CertificateFields> fields =
      glent::bundle::ReadCertificateFields(der);
  if (fields && (fields->not_before.size() != 20 || fields->not_after.size() != 20)) std::abort();
  return 0;
}
