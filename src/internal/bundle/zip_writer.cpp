/*
 * Streams a zip archive to a sink function without seeking. Each Add checks the name, deflates or
 * stores the data and checks the size limit, then writes the local header and body, while the
 * matching central-directory record waits in memory. Finish writes those records and the end
 * record. offset_ tracks the bytes written and so each member's header offset. names_, count_ and
 * directory_ change only after a member is fully written, and once finished_ or broken_ is set
 * every later Add or Finish fails.
 */
#include "internal/bundle/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/utf8.h"

namespace glent::bundle {
namespace {

// Zip fields are little-endian.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Raw deflate (no zlib or gzip wrapper, as zip wants it), or nothing when
// zlib fails or the output would not be smaller.
std::string Deflate(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  // deflateBound gives room for the whole output, so one deflate call with Z_FINISH must end the
  // stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Empty output tells Add to store the data instead.
  if (rc != Z_STREAM_END) return {};
  return out;
}

Status CheckName(std::string_view name) {
  const auto bad = [&](const char* why) {
    return Fail(
        StrFormat("bad member name \"%.*s\": %s", static_cast<int>(name.size()), name.data(), why),
        ErrorKind::kInvalidArgument);
  };
  if (name.empty() || name.size() > 255) return bad("empty or longer than 255 bytes");
  if (name.front() == '/') return bad("absolute");
  if (!utf8::IsValid(name)) return bad("not UTF-8");
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') {
      return bad("control character or backslash");
    }
  }
  // Splits on '/' with start running to one past the end. "a/../b" yields "a", "..", "b", and a
  // name ending in '/' yields an empty last element, which passes.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view element = name.substr(start, end - start);
    if (element == ".." || element == ".") return bad("dot element");
    start = end + 1;
  }
  return {};
}

}  // namespace

DosDateTime ToDosDateTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // DOS fields hold years 1980 to 2107 and even seconds, so times outside that range are clamped
  // to the nearest end.
  const sys_seconds lowest = sys_days{year{1980} / 1 / 1};
  const sys_seconds highest =
      sys_days{year{2107} / 12 / 31} + hours{23} + minutes{59} + seconds{58};
  sys_seconds t = floor<seconds>(when);
  if (t < lowest) t = lowest;
  if (t > highest) t = highest;
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  DosDateTime out;
  // The date holds years since 1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4.
  // The time holds hours in bits 11-15, minutes in bits 5-10 and halved seconds in bits 0-4, so 05
  // s is stored as 2.
  out.date = static_cast<std::uint16_t>(((static_cast<int>(ymd.year()) - 1980) << 9) |
                                        (static_cast<unsigned>(ymd.month()) << 5) |
                                        static_cast<unsigned>(ymd.day()));
  out.time = static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                        (hms.seconds().count() / 2));
  return out;
}

std::uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt at once.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

ZipWriter::ZipWriter(Sink sink, std::uint64_t max_bytes, DosDateTime when)
    : sink_(std::move(sink)), max_bytes_(max_bytes), when_(when) {}

Status ZipWriter::Write(std::string_view bytes) {
  Status written = sink_(bytes);
  if (!written) {
    // A failed write leaves the archive unusable, so later calls refuse.
    broken_ = true;
    return written;
  }
  // offset_ counts only accepted bytes and becomes the next member's local-header offset.
  offset_ += bytes.size();
  return {};
}

Status ZipWriter::Add(std::string_view name, std::string_view data, std::uint64_t reserve) {
  if (finished_ || broken_) return Fail("the archive is finished");
  if (Status ok = CheckName(name); !ok) return ok;
  if (names_.contains(name)) {
    return Fail("member \"" + std::string(name) + "\" twice", ErrorKind::kInvalidArgument);
  }
  // Members stop at 65534, within the end record's 16-bit count.
  if (count_ == std::numeric_limits<std::uint16_t>::max() - 1) return Fail("too many members");
  // Past 4 GiB the fields need zip64; far past any cap this writer is given.
  if (data.size() >= 0xFFFFFFFFu) return Fail("member too large for a zip archive");

  std::string deflated = Deflate(data);
  // Data is stored when deflate fails or saves nothing. An empty member is always stored, since no
  // output is smaller than zero bytes.
  const bool stored = deflated.empty() || deflated.size() >= data.size();
  const std::string_view body = stored ? data : std::string_view(deflated);
  const std::uint16_t method = stored ? 0 : 8;
  const std::uint32_t crc = Crc32(data);
  const bool utf8_name = std::any_of(name.begin(), name.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // Bit 11 marks the name as UTF-8, and is set only when some byte is non-ASCII.
  const std::uint16_t flags = utf8_name ? 0x0800 : 0;

  const std::uint64_t local_size = 30 + name.size() + body.size();
  // The archive size if this member were the last: bytes already written, this local header and
  // body, every directory record including this one's 46 + name bytes, and the 22-byte end record.
  const std::uint64_t after = offset_ + local_size + directory_.size() + 46 + name.size() + 22;
  // reserve keeps that many bytes free for later members; the subtraction runs only once after is
  // at most max_bytes_, so it cannot wrap.
  if (after > max_bytes_ || max_bytes_ - after < reserve) {
    return Fail(StrFormat(
        "member \"%.*s\" (%llu bytes deflated) would pass the archive's limit "
        "of %llu bytes",
        static_cast<int>(name.size()), name.data(), static_cast<unsigned long long>(body.size()),
        static_cast<unsigned long long>(max_bytes_)));
  }

  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, 20);  // version needed: deflate
  Put16(header, flags);
  Put16(header, method);
  Put16(header, when_.time);
  Put16(header, when_.date);
  Put32(header, crc);
  Put32(header, static_cast<std::uint32_t>(body.size()));
  Put32(header, static_cast<std::uint32_t>(data.size()));
  Put16(header, static_cast<std::uint32_t>(name.size()));
  Put16(header, 0);  // no extra field
  header += name;

  std::string entry;
  Put32(entry, 0x02014b50);
  Put16(entry, 20);  // made by: MS-DOS attributes, version 2.0
  Put16(entry, 20);
  Put16(entry, flags);
  Put16(entry, method);
  Put16(entry, when_.time);
  Put16(entry, when_.date);
  Put32(entry, crc);
  Put32(entry, static_cast<std::uint32_t>(body.size()));
  Put32(entry, static_cast<std::uint32_t>(data.size()));
  Put16(entry, static_cast<std::uint32_t>(name.size()));
  Put16(entry, 0);  // extra
  Put16(entry, 0);  // comment
  Put16(entry, 0);  // disk
  Put16(entry, 0);  // internal attributes
  Put32(entry, 0);  // external attributes: a plain file
  // offset_ is read before the writes below advance it, so it is this member's local-header
  // offset.
  Put32(entry, static_cast<std::uint32_t>(offset_));
  entry += name;

  if (Status ok = Write(header); !ok) return ok;
  if (Status ok = Write(body); !ok) return ok;
  // Recorded only after both writes succeed, so a refused or failed member never reaches the
  // directory and its name stays free.
  directory_ += entry;
  names_.emplace(name);
  ++count_;
  return {};
}

Status ZipWriter::Finish() {
  if (finished_ || broken_) return Fail("the archive is finished");
  // Set before writing, so even a failed Finish ends the archive.
  finished_ = true;
  std::string end;
  Put32(end, 0x06054b50);
  Put16(end, 0);  // this disk
  Put16(end, 0);  // the directory's disk
  Put16(end, count_);
  Put16(end, count_);
  Put32(end, static_cast<std::uint32_t>(directory_.size()));
  // offset_ here is where the directory starts, since the directory is written right after the
  // last member.
  Put32(end, static_cast<std::uint32_t>(offset_));
  Put16(end, 0);  // no comment
  if (Status ok = Write(directory_); !ok) return ok;
  return Write(end);
}

}  // namespace glent::bundle
