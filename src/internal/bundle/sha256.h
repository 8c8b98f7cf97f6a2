// SHA-256 (FIPS 180-4), for the manifest's member hashes and the programs'
// and certificates' fingerprints. Neither build links a hash library the
// bundle could share (the host loads OpenSSL only inside the HTTP client),
// so it is written out here and checked against the standard's vectors and
// sha256sum.
#ifndef GLENT_INTERNAL_BUNDLE_SHA256_H_
#define GLENT_INTERNAL_BUNDLE_SHA256_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace glent::bundle {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The digest; the object is spent afterwards.
  std::array<std::uint8_t, 32> Final();
  // Final() in lower-case hex.
  std::string HexFinal();

 private:
  void Block(const std::uint8_t* p);
  std::array<std::uint32_t, 8> h_;
  std::uint8_t buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

// The hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_SHA256_H_
