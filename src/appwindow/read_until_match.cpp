/*
 * Reads a byte stream line by line until a line matches a pattern, then hands the rest of the
 * stream to a thread that throws it away. BufferedReader keeps one fixed buffer in which start_ to
 * end_ are the bytes not yet taken. readUntilMatch holds the reader through a shared_ptr, so the
 * drain thread can keep using it after the call has returned.
 */
#include "appwindow/read_until_match.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace glent::appwindow {

const std::regex& DevToolsPattern() {
  // The lazy group stops before an optional carriage return, so a Windows line ending stays out of
  // the address.
  static const std::regex pattern("^DevTools listening on (ws://.*?)\r?\n$");
  return pattern;
}

namespace {

class BufferedReader {
 public:
  explicit BufferedReader(std::shared_ptr<ByteStream> stream) : stream_(std::move(stream)) {}

  // The next line with its line feed. `too_long` is set for a line longer
  // than kMaxLineBytes, whose text is then cut short.
  Result<std::string> ReadLine(bool& too_long) {
    std::string line;
    too_long = false;
    while (true) {
      if (start_ == end_) {
        Result<std::size_t> n = stream_->Read(std::span<char>(buffer_.data(), buffer_.size()));
        if (!n) return Fail(n.error());
        if (*n == 0) return Fail("EOF");
        start_ = 0;
        end_ = *n;
      }
      const std::string_view available(buffer_.data() + start_, end_ - start_);
      const std::size_t lf = available.find('\n');
      const std::size_t take = lf == std::string_view::npos ? available.size() : lf + 1;
      // room is 0 once the line is full; e.g. with 2040 bytes kept and take 20, room is 8, so 8
      // bytes are kept, too_long is set, and start_ still moves past all 20.
      const std::size_t room = line.size() < kMaxLineBytes ? kMaxLineBytes - line.size() : 0;
      if (take > room) too_long = true;
      line.append(available.substr(0, std::min(take, room)));
      start_ += take;
      if (lf != std::string_view::npos) return line;
    }
  }

  // What the buffer still holds is discarded along with the rest.
  void Drain() {
    start_ = end_ = 0;
    while (true) {
      Result<std::size_t> n = stream_->Read(std::span<char>(buffer_.data(), buffer_.size()));
      if (!n || *n == 0) return;
    }
  }

 private:
  std::shared_ptr<ByteStream> stream_;
  std::array<char, kReadBufferBytes> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

Result<std::vector<std::string>> readUntilMatch(const std::shared_ptr<ByteStream>& stream,
                                                const std::regex& pattern, std::thread& drain) {
  auto reader = std::make_shared<BufferedReader>(stream);
  while (true) {
    bool too_long = false;
    Result<std::string> line = reader->ReadLine(too_long);
    if (!line) {
      stream->Close();
      return Fail(line.error());
    }
    // An over-long line is skipped rather than matched on its cut-short text.
    if (too_long) continue;
    std::smatch match;
    bool matched = false;
    try {
      matched = std::regex_search(*line, match, pattern);
    } catch (const std::regex_error&) {
      matched = false;  // too complex for this line: not the announcement
    }
    if (!matched) continue;
    std::vector<std::string> texts;
    for (const auto& group : match) texts.push_back(group.str());
    try {
      // The lambda holds its own copy of the shared_ptr, which keeps the reader alive while the
      // drain thread runs.
      drain = std::thread([reader] { reader->Drain(); });
    } catch (const std::exception& e) {
      stream->Close();
      return Fail(StrFormat("cannot start the drain task: %s", e.what()));
    }
    return texts;
  }
}

}  // namespace glent::appwindow
