// A zip reader for tests: every member through the central directory,
// inflated by zlib and checked against its CRC-32. Independent of the
// writer's code but for zlib itself.
#ifndef GLENT_INTERNAL_BUNDLE_TESTS_ZIP_READER_H_
#define GLENT_INTERNAL_BUNDLE_TESTS_ZIP_READER_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

namespace glent::bundle::testing {

// Reads a little-endian 16-bit field, the byte order every zip field uses.
inline std::uint32_t Get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
// A little-endian 32-bit field built from two 16-bit halves.
inline std::uint32_t Get32(const std::string& s, std::size_t at) {
  return Get16(s, at) | (Get16(s, at + 2) << 16);
}

// Maps each member name to its inflated content. Any bad signature, name mismatch, inflate failure
// or CRC mismatch is reported through gtest, and the members read so far are still returned.
inline std::map<std::string, std::string> ReadZip(const std::string& zip) {
  std::map<std::string, std::string> out;
  if (zip.size() < 22) {
    ADD_FAILURE() << "not a zip archive";
    return out;
  }
  // Takes the end record to be the last 22 bytes, which holds only when the archive has no
  // comment.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(Get32(zip, end), 0x06054b50u);
  const std::uint32_t count = Get16(zip, end + 10);
  std::size_t at = Get32(zip, end + 16);
  // The size check ends the walk instead of reading past the end when the directory is cut short.
  for (std::uint32_t i = 0; i < count && at + 46 <= zip.size(); ++i) {
    EXPECT_EQ(Get32(zip, at), 0x02014b50u);
    const std::uint32_t method = Get16(zip, at + 10), crc = Get32(zip, at + 16);
    const std::uint32_t csize = Get32(zip, at + 20), usize = Get32(zip, at + 24);
    const std::uint32_t name_len = Get16(zip, at + 28), local = Get32(zip, at + 42);
    const std::string name = zip.substr(at + 46, name_len);
    EXPECT_EQ(zip.substr(local + 30, name_len), name);
    // The body is taken to follow the 30-byte local header and the name directly, which assumes an
    // empty local extra field, as the writer writes.
    const std::string body = zip.substr(local + 30 + name_len, csize);
    std::string data;
    if (method == 0) {
      data = body;
    } else {
      EXPECT_EQ(method, 8u) << name;
      data.resize(usize);
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
      z.avail_in = static_cast<uInt>(body.size());
      z.next_out = reinterpret_cast<Bytef*>(data.data());
      z.avail_out = static_cast<uInt>(data.size());
      // A stream that needs more room than the recorded uncompressed size does not reach
      // Z_STREAM_END.
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << name;
      inflateEnd(&z);
    }
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())),
              crc)
        << name;
    out[name] = data;
    at += 46 + name_len;
  }
  return out;
}

}  // namespace glent::bundle::testing

#endif  // GLENT_INTERNAL_BUNDLE_TESTS_ZIP_READER_H_
