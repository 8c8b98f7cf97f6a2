// A zip archive (PKWARE APPNOTE 6.3: local headers, central directory, end
// record) written front to back through a sink, members deflated by zlib.
// Only what the support bundle needs: no zip64 (the archive's cap keeps
// every size and offset far below 4 GiB and the member count below 65535),
// no encryption, no data descriptors, no extra fields.
#ifndef GLENT_INTERNAL_BUNDLE_ZIP_WRITER_H_
#define GLENT_INTERNAL_BUNDLE_ZIP_WRITER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::bundle {

struct DosDateTime {
  std::uint16_t time = 0;  // hours << 11 | minutes << 5 | seconds / 2
  std::uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
};

// The DOS fields of `when` read as UTC, clamped to 1980-01-01 00:00:00 and
// 2107-12-31 23:59:58, the range the fields can hold.
DosDateTime ToDosDateTime(std::chrono::system_clock::time_point when);

// The CRC-32 of `bytes` (zlib's).
std::uint32_t Crc32(std::string_view bytes);

class ZipWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;

  // Every member gets `when` as its time. The archive as written never
  // passes `max_bytes`, its end records included.
  ZipWriter(Sink sink, std::uint64_t max_bytes, DosDateTime when);

  // Deflates `data` (stores it when deflate would not make it smaller) and
  // writes its local header and bytes. Refused, with nothing written:
  // a name that is empty, starts with '/', holds '\', a ".." element, a
  // control character or invalid UTF-8, or repeats a member's name
  // (kInvalidArgument); a member after which less than `reserve` bytes
  // would be left under the cap for later members and the central
  // directory (kOther, "... would pass the archive's limit ..."); a call
  // after Finish. A sink failure is returned as it is and ends the archive.
  Status Add(std::string_view name, std::string_view data, std::uint64_t reserve = 0);

  // Writes the central directory and the end record. Once only.
  Status Finish();

  // Bytes the sink has taken.
  std::uint64_t size() const { return offset_; }
  // What the central directory and end record will take as things stand.
  std::uint64_t trailer_size() const { return directory_.size() + 22; }

 private:
  Status Write(std::string_view bytes);
  Sink sink_;
  std::uint64_t max_bytes_;
  DosDateTime when_;
  std::uint64_t offset_ = 0;
  std::string directory_;
  std::uint16_t count_ = 0;
  std::set<std::string, std::less<>> names_;
  bool finished_ = false;
  bool broken_ = false;
};

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_ZIP_WRITER_H_
