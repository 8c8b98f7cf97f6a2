// The support bundle's zip writer and redactor on arbitrary members: the
// input is split at 0xFF bytes into name, data, name, data, ...; the first
// byte picks the archive's cap. Whatever the writer accepts must read back,
// member by member, through the central directory and zlib's inflate, with
// the right CRC-32, and the archive must never pass its cap. Every data
// piece also goes through the redactor's Mask with the first name as a
// secret, which must then be in none of the pieces of the result between
// the marks the redactor writes ("<masked s>", and "<masked>" and "***" of
// the address rules, which may hold the secret's letters themselves).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/bundle/redactor.h"
#include "internal/bundle/zip_writer.h"

namespace {

std::uint32_t Get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
  return Get16(s, at) | (Get16(s, at + 2) << 16);
}
void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t cap = 64 + std::uint64_t{data[0]} * 64;
  std::vector<std::string> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  std::string zip;
  glent::bundle::ZipWriter writer(
      [&](std::string_view b) -> glent::Status {
        zip.append(b);
        return {};
      },
      cap, {});
  std::vector<std::pair<std::string, std::string>> accepted;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (writer.Add(pieces[i], pieces[i + 1])) accepted.emplace_back(pieces[i], pieces[i + 1]);
  }
  Check(static_cast<bool>(writer.Finish()));
  Check(zip.size() <= cap);
  const std::size_t end = zip.size() - 22;
  Check(Get32(zip, end) == 0x06054b50u && Get16(zip, end + 10) == accepted.size());
  std::size_t at = Get32(zip, end + 16);
  for (const auto& [name, body] : accepted) {
    Check(Get32(zip, at) == 0x02014b50u);
    const std::uint32_t method = Get16(zip, at + 10), crc = Get32(zip, at + 16);
    const std::uint32_t csize = Get32(zip, at + 20), usize = Get32(zip, at + 24);
    const std::uint32_t name_len = Get16(zip, at + 28), local = Get32(zip, at + 42);
    Check(zip.substr(at + 46, name_len) == name && usize == body.size());
    const std::string stored = zip.substr(local + 30 + name_len, csize);
    std::string out(usize, '\0');
    if (method == 0) {
      out = stored;
    } else {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
      z.avail_in = static_cast<uInt>(stored.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      Check(inflate(&z, Z_FINISH) == Z_STREAM_END);
      inflateEnd(&z);
    }
    Check(out == body && glent::bundle::Crc32(out) == crc);
    at += 46 + name_len;
  }

  glent::bundle::Redactor redactor;
  redactor.AddSecret("s", pieces[0]);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[0].empty()) continue;
    std::vector<std::string> fragments = {Lower(redactor.Mask(pieces[i]))};
    for (const std::string_view mark : {"<masked s>", "<masked>", "***"}) {
      std::vector<std::string> split;
      for (const std::string& f : fragments) {
        std::size_t start = 0;
        for (std::size_t hit; (hit = f.find(mark, start)) != std::string::npos;
             start = hit + mark.size()) {
          split.push_back(f.substr(start, hit - start));
        }
        split.push_back(f.substr(start));
      }
      fragments = std::move(split);
    }
    for (const std::string& f : fragments) Check(f.find(Lower(pieces[0])) == std::string::npos);
  }
  return 0;
}
