// Reading the browser's standard error until its DevTools announcement.
#ifndef GLENT_APPWINDOW_READ_UNTIL_MATCH_H_
#define GLENT_APPWINDOW_READ_UNTIL_MATCH_H_

#include <cstddef>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace glent::appwindow {

// A readable, closable byte stream (the browser's standard-error pipe).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to buffer.size() bytes; 0 at the end of the stream.
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
  virtual void Close() = 0;
};

// The size of the buffered reader over the stream.
inline constexpr std::size_t kReadBufferBytes = 4096;
// Lines longer than this are read past whole and never matched: the
// announcement is a short line, and a regular expression run over an
// unbounded line would cost unbounded time and stack.
inline constexpr std::size_t kMaxLineBytes = 2048;

// The announcement: the first group is the DevTools WebSocket address.
// Compiled on first use rather than at program start, so the runs of
// enrollui that never start a browser do not pay for it.
const std::regex& DevToolsPattern();

// Reads `stream` line by line (each line with its line feed) until one
// matches `pattern`, and returns the match: the whole match, then each
// group. Then `drain` is started: it reads the rest of the stream and
// throws it away until the stream ends, so the writer never blocks on a
// full pipe; the caller joins it. The end of the stream before a match
// (a last line without a line feed included) fails with "EOF", a read error
// with that error; either way the stream is closed first. There is no time
// limit: the caller ends the writer to end the wait.
Result<std::vector<std::string>> readUntilMatch(const std::shared_ptr<ByteStream>& stream,
                                                const std::regex& pattern, std::thread& drain);

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_READ_UNTIL_MATCH_H_
