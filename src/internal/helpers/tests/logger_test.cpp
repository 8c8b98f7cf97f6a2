/*
 * Each test drives a logger created on an in-memory or custom destination and checks what reaches
 * it. Every call writes one JSON line whose keys are sorted by byte order, with the fixed members
 * caller, proc and ts, and where a later key wins. The tests also check that Log calls alone fill
 * a ring of the last 15 pair lists, and how timestamps are formatted. They check that writes from
 * several threads never overlap, and that the discard and standard-error loggers behave as named.
 * Captured pairs a fresh MemoryDestination with a logger built on it, and Normalize masks the
 * varying ts and caller values so whole lines can be compared.
 */
#include "internal/helpers/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/helpers/logger_internal.h"
#include "platform/fs.h"

namespace glent::helpers {
namespace {

// Replaces a generated "ts" value by T and a "caller" value pointing into
// this file by C, so whole lines can be compared byte for byte.
std::string Normalize(const std::string& line) {
  // The fraction is optional and, when present, has one to nine digits ending in a non-zero digit,
  // matching the trimmed form checked in Timestamps, such as ".5" for half a second.
  static const std::regex ts(R"re("ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z")re");
  // Only a caller naming this file is masked, so a line reporting some other file keeps its real
  // value and fails the byte-for-byte comparison.
  static const std::regex caller(R"re("caller":"logger_test\.cpp:\d+")re");
  return std::regex_replace(std::regex_replace(line, ts, R"("ts":T)"), caller, R"("caller":C)");
}

// Members are initialized in declaration order, so the destination exists before createLogger is
// handed it; a new Captured per use keeps one case's writes out of another's.
struct Captured {
  std::shared_ptr<MemoryDestination> destination = std::make_shared<MemoryDestination>();
  std::shared_ptr<loggerImpl> logger = createLogger("test", destination);

  // Works on a copy of the writes and returns an empty string when there were none, so the
  // caller's emptiness assertion reports the failure instead of reading past the end.
  std::string OnlyLine() const {
    const std::vector<std::string> writes = destination->writes();
    EXPECT_EQ(writes.size(), 1u);
    return writes.empty() ? "" : writes.back();
  }
};

TEST(LoggerTest, LineMembersValuesAndEscapes) {
  struct Case {
    const char* name;
    std::function<void(Logger&)> call;
    std::string want;  // without the line feed
  };
  const Error boom("boom");
  // Each expected line is given without its line feed and compared after Normalize, so its keys
  // must already be in byte order, for example "B" and "Z" before "_" and "b".
  const Case cases[] = {
      {"no pairs", [](Logger& l) { l.Log(); }, R"({"caller":C,"proc":"test","ts":T})"},
      {"empty list", [](Logger& l) { l.Log({}); }, R"({"caller":C,"proc":"test","ts":T})"},
      {"msg", [](Logger& l) { l.Log("msg", "Reading config file"); },
       R"({"caller":C,"msg":"Reading config file","proc":"test","ts":T})"},
      {"braced msg",
       [](Logger& l) {
         l.Log({"msg", "Reading config file"});
       },
       R"({"caller":C,"msg":"Reading config file","proc":"test","ts":T})"},
      {"odd list", [](Logger& l) { l.Log("msg"); },
       R"j({"caller":C,"msg":"(MISSING)","proc":"test","ts":T})j"},
      {"value kinds",
       [&](Logger& l) {
         // The expected line shows the unsigned maximum written in full as 18446744073709551615,
         // nullptr and an empty optional Error both as null, and an Error as its message text.
         l.Log("i", -5, "u", std::numeric_limits<std::uint64_t>::max(), "t", true, "f", false, "n",
               nullptr, "e", boom, "absent", std::optional<Error>(), "s", std::string("x"));
       },
       R"({"absent":null,"caller":C,"e":"boom","f":false,"i":-5,"n":null,"proc":"test","s":"x",)"
       R"("t":true,"ts":T,"u":18446744073709551615})"},
      {"later key wins, fixed members too",
       [](Logger& l) { l.Log("a", 1, "a", 2, "proc", "other", "ts", "then"); },
       R"({"a":2,"caller":C,"proc":"other","ts":"then"})"},
      {"keys that are not texts", [](Logger& l) { l.Log(7, "seven", true, "yes", nullptr, "n"); },
       R"({"7":"seven","caller":C,"null":"n","proc":"test","true":"yes","ts":T})"},
      {"byte order of keys",
       [](Logger& l) { l.Log("b", 1, "B", 2, "\xC3\xA9", 3, "_", 4, "Z", 5); },
       R"({"B":2,"Z":5,"_":4,"b":1,"caller":C,"proc":"test","ts":T,"é":3})"},
      {"escapes",
       [](Logger& l) {
         l.Log("s", "<a href=\"x\">&</a> \\ \n\r\t\b\f\x01\x1f\x7f", "u",
               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xE2\x80\xA8\xE2\x80\xA9 \xEF\xBF\xBD");
       },
       R"({"caller":C,"proc":"test","s":"<a href=\"x\">&</a> \\ \n\r\t\b\f\u0001\u001f)"
       "\x7f"
       R"(","ts":T,"u":"é€😀 \u2028\u2029 �"})"},
      {"invalid UTF-8, one replacement per byte",
       [](Logger& l) {
         l.Log("lone",
               "a\xFF"
               "b",
               "cut", "\xE2\x82", "surrogate", "\xED\xA0\x80", "overlong", "\xC0\xAF", "too high",
               "\xF4\x90\x80\x80", "stray", "\x80", "k\xFE", "v");
       },
       R"({"caller":C,"cut":"\ufffd\ufffd","k\ufffd":"v","lone":"a\ufffdb",)"
       R"("overlong":"\ufffd\ufffd","proc":"test","stray":"\ufffd",)"
       R"("surrogate":"\ufffd\ufffd\ufffd","too high":"\ufffd\ufffd\ufffd\ufffd","ts":T})"},
      {"Error absent", [](Logger& l) { l.Error(nullptr); },
       R"({"caller":C,"error":null,"proc":"test","ts":T})"},
      {"Error absent optional", [](Logger& l) { l.Error(std::optional<Error>()); },
       R"({"caller":C,"error":null,"proc":"test","ts":T})"},
      {"Error with pairs", [&](Logger& l) { l.Error(boom, "dir", "C:\\x", "error", "mine"); },
       R"({"caller":C,"dir":"C:\\x","error":"boom","proc":"test","ts":T})"},
      {"Error with braced pairs",
       [&](Logger& l) {
         l.Error(boom, {"dir", "d"});
       },
       R"({"caller":C,"dir":"d","error":"boom","proc":"test","ts":T})"},
      // The "error" pair follows the caller's list, so an odd list shifts it.
      {"Error with odd pairs", [&](Logger& l) { l.Error(boom, "msg"); },
       R"j({"boom":"(MISSING)","caller":C,"msg":"error","proc":"test","ts":T})j"},
      {"ErrorString replaces the caller's error",
       [](Logger& l) { l.ErrorString("x", "error", "y"); },
       R"({"caller":C,"error":"x","proc":"test","ts":T})"},
      {"ErrorString with a std::string and braced pairs",
       [](Logger& l) {
         l.ErrorString(std::string("C:\\a not found"), {"dir", "C:\\a", "err", nullptr});
       },
       R"({"caller":C,"dir":"C:\\a","err":null,"error":"C:\\a not found","proc":"test","ts":T})"},
  };
  // A new Captured per case means exactly one write is expected, and it must end in a single line
  // feed with none inside it.
  for (const Case& c : cases) {
    Captured captured;
    c.call(*captured.logger);
    const std::string line = captured.OnlyLine();
    ASSERT_FALSE(line.empty()) << c.name;
    EXPECT_EQ(line.back(), '\n') << c.name;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.name;
    EXPECT_EQ(Normalize(line), c.want + "\n") << c.name;
  }
}

TEST(LoggerTest, CallerIsTheCallingStatement) {
  Captured captured;
  Logger& logger = *captured.logger;  // through the interface, as callers hold it
  std::vector<int> lines;
  // Each call and the line it should report share a line.
  // clang-format off
  logger.Log(); lines.push_back(__LINE__);
  logger.Log("msg", "x"); lines.push_back(__LINE__);
  logger.Log({"msg", "x"}); lines.push_back(__LINE__);
  logger.Error(Error("e")); lines.push_back(__LINE__);
  logger.Error(nullptr, "k", 1); lines.push_back(__LINE__);
  logger.Error(Error("e"), {"k", 1}); lines.push_back(__LINE__);
  logger.ErrorString("m"); lines.push_back(__LINE__);
  logger.ErrorString(StrFormat("%s", "m"), "k", 1); lines.push_back(__LINE__);
  logger.ErrorString("m", {"k", 1}); lines.push_back(__LINE__);
  // clang-format on

  const std::vector<std::string> writes = captured.destination->writes();
  // One write per call shows that Error and ErrorString write a line on every call, just as Log
  // does.
  ASSERT_EQ(writes.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(writes[i].find("\"caller\":\"logger_test.cpp:" + std::to_string(lines[i]) + "\""),
              std::string::npos)
        << writes[i];
  }
}

TEST(LoggerTest, Timestamps) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  struct Case {
    std::int64_t nanos;
    const char* want;
  };
  // Trailing zeros of the fraction are dropped, and a whole second has none: 500'000'000 ns gives
  // ".5", and -1 ns falls back to 23:59:59.999999999 of the day before.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {500'000'000, "1970-01-01T00:00:00.5Z"},
      {123'456'780, "1970-01-01T00:00:00.12345678Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1'709'251'199'100'000'000, "2024-02-29T23:59:59.1Z"},
      {1'709'251'200'000'000'000, "2024-03-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimestamp(system_clock::time_point(
                  std::chrono::duration_cast<system_clock::duration>(nanoseconds(c.nanos)))),
              c.want);
  }
  // And a real line carries the current time.
  const auto before = system_clock::now();
  Captured captured;
  captured.logger->Log();
  const std::string line = captured.OnlyLine();
  // Only the date, the first ten characters, is compared, since the seconds may move on between
  // taking the time and the write.
  const std::string date = FormatTimestamp(before).substr(0, 10);
  EXPECT_NE(line.find("\"ts\":\"" + date), std::string::npos) << line;
}

TEST(LoggerTest, RingKeepsTheLast15LogCalls) {
  Captured captured;
  loggerImpl& logger = *captured.logger;
  logger.Log();
  logger.Log("msg");
  // Both calls add an entry, and both entries are empty: Log() has no pairs, and a lone "msg" is a
  // trailing key with no value.
  ASSERT_EQ(logger.circular_buffer().size(), 2u);
  EXPECT_TRUE(logger.circular_buffer()[0].empty());
  EXPECT_TRUE(logger.circular_buffer()[1].empty());  // a trailing key is left out

  // Error and ErrorString leave the ring alone.
  logger.Error(Error("e"), "k", "v");
  logger.ErrorString("m", "k", "v");
  EXPECT_EQ(logger.circular_buffer().size(), 2u);
  // The position is the next slot to fill, here 2 after two Log calls.
  EXPECT_EQ(logger.circular_buffer_pos(), 2);

  // Calls 3 to 16 bring the total to 16 in 15 slots, so the 16th overwrites slot 0, slot 1 holds
  // the oldest (call 2), slot 14 holds call 15, and the position becomes 1.
  for (int call = 3; call <= 16; ++call) logger.Log("call", call);
  const std::vector<TextMap> ring = logger.circular_buffer();
  ASSERT_EQ(ring.size(), 15u);
  EXPECT_EQ(ring[0], (TextMap{{"call", "16"}}));
  EXPECT_EQ(ring[1], TextMap{});  // the 2nd call, now the oldest
  EXPECT_EQ(ring[14], (TextMap{{"call", "15"}}));
  EXPECT_EQ(logger.circular_buffer_pos(), 1);

  // Fifteen more calls make one full turn, leaving the position at 1 with call 31 in slot 0 and
  // call 17 in slot 1.
  for (int call = 17; call <= 31; ++call) logger.Log("call", call);
  EXPECT_EQ(logger.circular_buffer()[0], (TextMap{{"call", "31"}}));
  EXPECT_EQ(logger.circular_buffer()[1], (TextMap{{"call", "17"}}));
  EXPECT_EQ(logger.circular_buffer_pos(), 1);
  // Thirty-one Log calls plus one Error and one ErrorString make 33 writes, so the ring limits
  // what is kept, not what is written.
  EXPECT_EQ(captured.destination->writes().size(), 33u);
}

TEST(LoggerTest, ArgsToMap) {
  struct Case {
    std::vector<LogValue> keyvals;
    TextMap want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"k"}, {}},
      {{"k", "v", "dangling"}, {{"k", "v"}}},
      {{"k", 1, "k", 2}, {{"k", "2"}}},
      {{"n", -3, "b", false, "e", Error("bad"), "z", nullptr, 4, true},
       {{"n", "-3"}, {"b", "false"}, {"e", "bad"}, {"z", "null"}, {"4", "true"}}},
  };
  // Unlike the written line, which shows "(MISSING)" for an odd list, argsToMap drops a dangling
  // key, and values become text such as "-3", "null" or the Error's message.
  for (const Case& c : cases) EXPECT_EQ(argsToMap(c.keyvals), c.want);
}

// Detects two writes that overlap in time.
class OverlapDetector final : public LogDestination {
 public:
  // exchange returns the earlier flag, so finding it already set means another Write is in
  // progress; the yield widens the window in which such an overlap can be seen.
  void Write(std::string_view) override {
    if (busy_.exchange(true)) overlaps_.fetch_add(1);
    std::this_thread::yield();
    busy_.store(false);
    writes_.fetch_add(1);
  }
  std::atomic<bool> busy_{false};
  std::atomic<int> overlaps_{0};
  std::atomic<int> writes_{0};
};

TEST(LoggerTest, WritesFromManyThreadsDoNotOverlap) {
  auto detector = std::make_shared<OverlapDetector>();
  std::shared_ptr<Logger> logger = createLogger("test", detector);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 300; ++i) logger->ErrorString("m", "thread", t, "i", i);
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads of 300 calls make 1200 writes, all of which must arrive, none overlapping.
  EXPECT_EQ(detector->writes_.load(), 1200);
  EXPECT_EQ(detector->overlaps_.load(), 0);
}

TEST(LoggerTest, NewLoggerWritesToStandardErrorAndDiscardWritesNothing) {
  ::testing::internal::CaptureStderr();
  // None of the four kinds of call on the discard logger reaches standard error.
  std::shared_ptr<Logger> discard = NewDiscardLogger();
  discard->Log("msg", "x");
  discard->Error(Error("e"), "dir", "d");
  discard->ErrorString("m");
  discard->Log();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  NewLogger("enrollui")->Log("msg", "hello");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Normalize(out), R"({"caller":C,"msg":"hello","proc":"enrollui","ts":T})"
                            "\n");
}

TEST(LoggerTest, LastErrorTimeFileIsComputedButNeverTouched) {
  Captured captured;
  captured.logger->ErrorString("m");
  // The expected path ends with "lastErrorTime-" followed by the logger's proc name, after one
  // path separator.
  const std::string& path = captured.logger->last_error_time_file();
  const std::string suffix = "lastErrorTime-test";
  ASSERT_GT(path.size(), suffix.size());
  EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
  const char separator = path[path.size() - suffix.size() - 1];
  EXPECT_TRUE(separator == '/' || separator == '\\') << path;
  // The folder is the test program's own.
  const std::string program = ::testing::internal::GetArgvs()[0];
  const std::string folder = path.substr(0, path.size() - suffix.size() - 1);
  EXPECT_EQ(program.substr(0, folder.size()), folder) << program;
  // Stat must report not found even after an ErrorString call, so the path is computed but no file
  // is written there.
  Result<platform::FileInfo> info = platform::Stat(path);
  ASSERT_FALSE(info.has_value()) << path;
  EXPECT_TRUE(info.error().Is(ErrorKind::kNotFound));
}

}  // namespace
}  // namespace glent::helpers
