// readUntilMatch with the DevTools announcement pattern on any standard
// error stream. The first input byte sets the size of the pieces the stream
// hands out (1 to 256 bytes, so lines cross reads), the rest is the stream.
// Properties: the result is the first whole line of at most kMaxLineBytes
// bytes that reads "DevTools listening on ws://..." with a line feed (a
// carriage return before it allowed), its group the ws:// address without
// line breaks; with no such line the read ends in "EOF". The drain task
// reads the stream to its end, and a failed read leaves the stream closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appwindow/read_until_match.h"

namespace {

using glent::appwindow::ByteStream;

class PieceStream : public ByteStream {
 public:
  PieceStream(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
  glent::Result<std::size_t> Read(std::span<char> buffer) override {
    if (closed_) return glent::Fail("closed");
    const std::size_t n = std::min({piece_, buffer.size(), text_.size() - at_});
    std::copy_n(text_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }
  void Close() override { closed_ = true; }
  bool AtEnd() const { return at_ == text_.size(); }
  bool closed() const { return closed_; }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::size_t at_ = 0;
  bool closed_ = false;
};

constexpr std::string_view kPrefix = "DevTools listening on ";

// The announcement the stream holds, found without regular expressions.
std::optional<std::string> ExpectedLine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(start, lf + 1 - start);
    start = lf + 1;
    if (line.size() > glent::appwindow::kMaxLineBytes) continue;
    if (!line.starts_with(std::string(kPrefix) + "ws://")) continue;
    std::string_view body = line.substr(0, line.size() - 1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    if (body.find_first_of("\r\n") != std::string_view::npos) continue;
    return std::string(line);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto stream = std::make_shared<PieceStream>(text, piece);
  std::thread drain;
  glent::Result<std::vector<std::string>> match =
      glent::appwindow::readUntilMatch(stream, glent::appwindow::DevToolsPattern(), drain);
  const std::optional<std::string> expected = ExpectedLine(text);
  if (!match) {
    if (drain.joinable()) __builtin_trap();
    if (expected || match.error().message() != "EOF" || !stream->closed()) __builtin_trap();
    return 0;
  }
  if (!drain.joinable()) __builtin_trap();
  drain.join();
  if (!stream->AtEnd()) __builtin_trap();
  if (!expected || match->size() != 2 || (*match)[0] != *expected) __builtin_trap();
  const std::string& address = (*match)[1];
  if (!address.starts_with("ws://") || address.find_first_of("\r\n") != std::string::npos)
    __builtin_trap();
  if ((*match)[0].find(address) != kPrefix.size()) __builtin_trap();
  return 0;
}
