// The announcement on the browser's standard error: which lines match,
// what the address is, and what happens to the rest of the stream.
#include "appwindow/read_until_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace glent::appwindow {
namespace {

// A stream over fixed bytes, handed out in chunks of `chunk` bytes, that
// records what was read and whether it was closed.
class MemoryStream final : public ByteStream {
 public:
  // Each Read hands out at most `chunk` bytes, so with the default of 7 an announcement line
  // reaches the reader split over several reads.
  explicit MemoryStream(std::string bytes, std::size_t chunk = 7, bool fail_at_end = false)
      : bytes_(std::move(bytes)), chunk_(chunk), fail_at_end_(fail_at_end) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    // At the end of the bytes, Read returns 0, which the matcher reports as "EOF"; with
    // `fail_at_end` it returns that read error instead.
    if (pos_ == bytes_.size()) {
      if (fail_at_end_) return Fail("read |0: broken pipe");
      return 0;
    }
    const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - pos_});
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override { closed = true; }
  bool AllRead() const { return pos_ == bytes_.size(); }
  // Set only by Close; the tests check it to tell whether readUntilMatch closed the stream after a
  // failure or left it open after a match.
  std::atomic<bool> closed{false};

 private:
  std::string bytes_;
  std::size_t chunk_;
  bool fail_at_end_;
  std::size_t pos_ = 0;
};

constexpr const char* kAddress = "ws://127.0.0.1:40123/devtools/browser/3f1c-aa";

TEST(ReadUntilMatchTest, Announcements) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string address;  // empty: no match
    std::string error;
  };
  const std::string line = std::string("DevTools listening on ") + kAddress;
  // In "overlong line is skipped whole", the announcement follows kMaxLineBytes + 10 'a' bytes on
  // one line, so that whole line is dropped and only the second copy matches.
  const std::vector<Case> cases = {
      {"line feed", line + "\n", kAddress, ""},
      {"carriage return left out", line + "\r\n", kAddress, ""},
      {"lines before are skipped", "[1:2:ERROR] dbus\nDevTools listening\n" + line + "\r\nmore\n",
       kAddress, ""},
      {"without the final line feed", line, "", "EOF"},
      {"empty stream", "", "", "EOF"},
      {"not at the start of the line", "x" + line + "\n", "", "EOF"},
      {"overlong line is skipped whole",
       std::string(kMaxLineBytes + 10, 'a') + line + "\n" + line + "\n", kAddress, ""},
      {"overlong announcement is not matched", line + std::string(kMaxLineBytes, 'a') + "\n", "",
       "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = std::make_shared<MemoryStream>(c.bytes);
    std::thread drain;
    // On a match, readUntilMatch fills `drain` with a thread that keeps reading the stream; on
    // failure it leaves `drain` empty.
    Result<std::vector<std::string>> match = readUntilMatch(stream, DevToolsPattern(), drain);
    if (c.address.empty()) {
      ASSERT_FALSE(match);
      EXPECT_EQ(match.error().message(), c.error);
      EXPECT_TRUE(stream->closed) << "a failed read closes the stream";
      EXPECT_FALSE(drain.joinable());
      continue;
    }
    ASSERT_TRUE(match) << match.error().message();
    // The match holds the whole line at index 0 and the captured address at index 1.
    ASSERT_EQ(match->size(), 2u);
    EXPECT_EQ((*match)[1], c.address);
    EXPECT_TRUE((*match)[0].starts_with("DevTools listening on "));
    ASSERT_TRUE(drain.joinable());
    // The join comes before AllRead, so the drain thread has finished its reads when the position
    // is checked.
    drain.join();
    EXPECT_TRUE(stream->AllRead()) << "the drain task reads to the end";
    EXPECT_FALSE(stream->closed) << "a match leaves the stream open";
  }
}

TEST(ReadUntilMatchTest, ReadErrorIsReturnedAndClosesTheStream) {
  // With 12 bytes in chunks of 4, the fourth read fails, and its message comes back unchanged
  // instead of "EOF".
  auto stream = std::make_shared<MemoryStream>("partial line", 4, /*fail_at_end=*/true);
  std::thread drain;
  Result<std::vector<std::string>> match = readUntilMatch(stream, DevToolsPattern(), drain);
  ASSERT_FALSE(match);
  EXPECT_EQ(match.error().message(), "read |0: broken pipe");
  EXPECT_TRUE(stream->closed);
}

}  // namespace
}  // namespace glent::appwindow
