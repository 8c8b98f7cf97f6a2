// The HTTP/1.1 writer and reader of the Windows backend, on canned bytes:
// every framing the agent API or a proxy may use, and the answers that must
// fail instead of being misread.
#include "internal/http/http1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "internal/http/transport.h"

namespace glent::helpers::http_internal {
namespace {

using ::testing::HasSubstr;

// Hands out `bytes` a few at a time (sizes cycling 1..7), so every
// boundary of the reader's buffering is crossed.
struct Feed {
  explicit Feed(std::string text) : bytes(std::move(text)) {}
  ReadSome Reader() {
    return [this](char* buffer, std::size_t size) -> Result<std::size_t> {
      const std::size_t take = std::min({size, bytes.size() - pos, step % 7 + 1});
      ++step;
      std::memcpy(buffer, bytes.data() + pos, take);
      pos += take;
      return take;
    };
  }
  std::string bytes;
  std::size_t pos = 0;
  std::size_t step = 0;
};

TEST(Http1Test, WritesTheHeadWithItsFraming) {
  Headers headers;
  headers.Add("User-Agent", "glent");
  headers.Add("Accept", "a");
  headers.Add("Accept", "b");
  EXPECT_EQ(RequestHead("GET", "/doctor?x=1", "api.example:8443", headers, 0),
            "GET /doctor?x=1 HTTP/1.1\r\nHost: api.example:8443\r\nAccept: a\r\nAccept: b\r\n"
            "User-Agent: glent\r\n\r\n");
  EXPECT_EQ(RequestHead("POST", "/t", "h", Headers(), 0),
            "POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(RequestHead("PUT", "/t", "h", Headers(), 12),
            "PUT /t HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n");
}

TEST(Http1Test, ReadsEveryFraming) {
  struct Case {
    const char* name;
    std::string method;
    std::string wire;
    int status;
    std::string body;
    bool reusable;
  };
  const Case cases[] = {
      {"length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", true},
      {"chunked with extension and trailer", "GET",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=x\r\nhello\r\nA\r\n, world!!!\r\n0\r\nTrailer: t\r\n\r\n",
       201, "hello, world!!!", true},
      {"chunked wins over a length", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       200, "ok", false},
      {"to the end of the connection, ended cleanly", "GET", "HTTP/1.1 200 OK\r\n\r\nall of it",
       200, "all of it", false},
      {"unknown coding, to the end, ended cleanly", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nall of it", 200, "all of it", false},
      {"server closes", "GET",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n"
       "Content-Length: 2\r\n\r\nok",
       200, "ok", false},
      {"HTTP/1.0", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok", false},
      {"interim answer first", "POST",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok",
       true},
      {"switching protocols", "GET",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\n", 101, "",
       false},
      {"HEAD has no body", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 200, "", true},
      {"204 has no body", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", true},
      {"bytes after the answer", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n", 200, "ok", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed(c.wire);
    bool got_bytes = false;
    Result<Http1Answer> answer = ReadAnswer(feed.Reader(), c.method, 1000, &got_bytes,
                                            BodyReading::kWhole, [] { return true; });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_TRUE(got_bytes);
    EXPECT_EQ(answer->response.status, c.status);
    EXPECT_EQ(answer->response.body, c.body);
    EXPECT_EQ(answer->reusable, c.reusable);
  }
  Feed feed("HTTP/1.1 200 OK\r\nX-A:  one \r\nX-A: two\r\nContent-Length: 0\r\n\r\n");
  bool got_bytes = false;
  Result<Http1Answer> answer = ReadAnswer(feed.Reader(), "GET", 1000, &got_bytes);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->response.headers.Values("X-A"), (std::vector<std::string>{"one", "two"}));
}

TEST(Http1Test, RefusesWhatCannotBeReadSafely) {
  struct Case {
    const char* name;
    std::string wire;
    std::string error;
  };
  const std::string big_head = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHeaderBytes, 'a');
  const Case cases[] = {
      {"no bytes at all", "", "connection closed before the end of the headers"},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", "no HTTP/1.x status line"},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", "bad status code"},
      {"folded header", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", "bad header line"},
      {"space in name", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", "bad header name"},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "conflicting Content-Length"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "bad Content-Length"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
       "connection closed in the middle of the body"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "bad chunk size"},
      // 17 hex digits: read into 64 bits it would wrap to 5 and take "forge"
      // as the whole chunk.
      {"chunk size past 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000005\r\nforge\r\n"
       "0\r\n\r\n",
       "bad chunk size"},
      // Without close_notify (no end check given here), anyone on the path
      // may have ended the body.
      {"to the end of the connection, bare close", "HTTP/1.1 200 OK\r\n\r\nall of it",
       "connection closed before the end of the body"},
      {"unknown coding, to the end, bare close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nall of it",
       "connection closed before the end of the body"},
      {"chunk without line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXY\r\n0\r\n\r\n",
       "chunk not followed by a line end"},
      {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n",
       "response body larger than 1000 bytes"},
      {"chunks over the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'a') +
           "\r\n1\r\n",
       "response body larger than 1000 bytes"},
      {"endless body", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1001, 'a'),
       "response body larger than 1000 bytes"},
      {"endless head", big_head, "response headers larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed(c.wire);
    bool got_bytes = false;
    Result<Http1Answer> answer = ReadAnswer(feed.Reader(), "GET", 1000, &got_bytes);
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error().message(), HasSubstr(c.error));
    EXPECT_EQ(got_bytes, !c.wire.empty());
  }
}

// Interim heads count against the one header limit of the answer. A 100
// head that ends a little past the limit in the same read that crosses it,
// followed by header lines without end: the reader must stop at about the
// limit, not read on without one. Reads come in 16 KiB pieces, as TLS
// records bring them.
TEST(Http1Test, InterimHeadsShareTheHeaderLimit) {
  // Well-formed, and with its empty line 1000 bytes past the limit.
  const std::size_t interim_size = kMaxHeaderBytes + 1000;
  std::string interim = "HTTP/1.1 100 Continue\r\n";
  const std::string line = "X-Interim: " + std::string(50, 'i') + "\r\n";
  while (interim.size() + 2 * line.size() < interim_size) interim += line;
  const std::size_t pad = interim_size - interim.size() - std::strlen("X-Pad: \r\n\r\n");
  interim += "X-Pad: " + std::string(pad, 'p') + "\r\n\r\n";
  ASSERT_EQ(interim.size(), interim_size);
  const std::string endless_line = "X-Flood: " + std::string(50, 'f') + "\r\n";
  constexpr std::size_t kGiveUp = std::size_t{64} << 20;
  std::size_t served = 0;
  const ReadSome read = [&](char* buffer, std::size_t size) -> Result<std::size_t> {
    if (served >= kGiveUp) return Fail("the reader went on past 64 MiB");
    const std::size_t take = std::min<std::size_t>(size, 16384);
    for (std::size_t i = 0; i < take; ++i, ++served) {
      buffer[i] = served < interim.size()
                      ? interim[served]
                      : endless_line[(served - interim.size()) % endless_line.size()];
    }
    return take;
  };
  bool got_bytes = false;
  Result<Http1Answer> answer = ReadAnswer(read, "POST", 1000, &got_bytes);
  ASSERT_FALSE(answer.has_value()) << "answered " << answer->response.status;
  EXPECT_EQ(answer.error().message(), HeadersTooLarge().message());
  EXPECT_LE(served, kMaxHeaderBytes + 2 * 16384);
}

// A head of `size` bytes, its empty line included, that starts with
// `status_line` (without its line end).
std::string HeadOfSize(const std::string& status_line, std::size_t size) {
  const std::string start = status_line + "\r\nContent-Length: 0\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

// The header limit counts every byte of every head of the answer, empty
// lines included: heads that add up to exactly the limit are read, one
// byte more fails, whether in one head or spread over many small interim
// heads (each far below the limit on its own).
TEST(Http1Test, HeaderLimitIsSharedByAllHeadsAndExact) {
  constexpr std::size_t kLimit = kMaxHeaderBytes;
  static_assert(kLimit == 256 * 1024);
  constexpr std::size_t kInterim = 1024;
  // Interim heads of 1 KiB each, then a final head that makes `total`.
  auto interim_then_final = [&](std::size_t count, std::size_t total) {
    std::string wire;
    for (std::size_t i = 0; i < count; ++i) wire += HeadOfSize("HTTP/1.1 100 Continue", kInterim);
    return wire + HeadOfSize("HTTP/1.1 200 OK", total - count * kInterim);
  };
  std::string endless_interim;
  for (std::size_t i = 0; i <= kLimit / kInterim; ++i) {
    endless_interim += HeadOfSize("HTTP/1.1 103 Early Hints", kInterim);
  }
  struct Case {
    const char* name;
    std::string wire;
    bool read;
  };
  const Case cases[] = {
      {"one head of exactly the limit", HeadOfSize("HTTP/1.1 200 OK", kLimit), true},
      {"one head a byte past the limit", HeadOfSize("HTTP/1.1 200 OK", kLimit + 1), false},
      {"interim heads and the final one, exactly the limit", interim_then_final(200, kLimit), true},
      {"interim heads and the final one, a byte past the limit",
       interim_then_final(200, kLimit + 1), false},
      {"small interim heads past the limit", endless_interim + HeadOfSize("HTTP/1.1 200 OK", 100),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed(c.wire);
    bool got_bytes = false;
    Result<Http1Answer> answer = ReadAnswer(feed.Reader(), "GET", 1000, &got_bytes);
    // Each case is looked at, whatever the one before showed.
    if (c.read) {
      EXPECT_TRUE(answer.has_value()) << answer.error().message();
      if (!answer) continue;
      EXPECT_EQ(answer->response.status, 200);
      EXPECT_EQ(feed.pos, c.wire.size());
    } else {
      EXPECT_FALSE(answer.has_value()) << "answered " << answer->response.status;
      if (answer) continue;
      EXPECT_EQ(answer.error().message(), HeadersTooLarge().message());
      EXPECT_LE(feed.pos, kLimit + 8);
    }
  }
}

// With kReportFailure a body that fails leaves the status and headers and
// says why; a broken head still fails the answer. With kSkip nothing past
// the head is read. Neither connection is reusable.
TEST(Http1Test, BodyReadingModes) {
  struct Case {
    const char* name;
    BodyReading mode;
    std::string wire;
    int status;
    std::string body;
    const char* body_error;  // nullptr: none
    bool reusable;
  };
  const std::string long_body(200, 'x');
  const Case cases[] = {
      {"whole body", BodyReading::kReportFailure, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       200, "ok", nullptr, true},
      {"short body", BodyReading::kReportFailure,
       "HTTP/1.1 500 Oops\r\nX-A: a\r\nContent-Length: 9\r\n\r\nabc", 500, "",
       "connection closed in the middle of the body", false},
      {"body over the limit", BodyReading::kReportFailure,
       "HTTP/1.1 400 Bad\r\nX-A: a\r\nContent-Length: 1001\r\n\r\nabc", 400, "",
       "response body larger than 1000 bytes", false},
      {"broken chunks", BodyReading::kReportFailure,
       "HTTP/1.1 200 OK\r\nX-A: a\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXY", 200, "",
       "chunk not followed by a line end", false},
      {"to the end, bare close", BodyReading::kReportFailure,
       "HTTP/1.1 200 OK\r\nX-A: a\r\n\r\nall of it", 200, "",
       "connection closed before the end of the body", false},
      {"skipped", BodyReading::kSkip,
       "HTTP/1.1 200 OK\r\nX-A: a\r\nContent-Length: 200\r\n\r\n" + long_body, 200, "", nullptr,
       false},
      {"skipped, endless", BodyReading::kSkip, "HTTP/1.1 404 No\r\nX-A: a\r\n\r\n" + long_body, 404,
       "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed(c.wire);
    bool got_bytes = false;
    Result<Http1Answer> answer = ReadAnswer(feed.Reader(), "GET", 1000, &got_bytes, c.mode);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->response.status, c.status);
    EXPECT_EQ(answer->response.body, c.body);
    if (c.body_error == nullptr) {
      EXPECT_FALSE(answer->response.body_error.has_value());
    } else {
      ASSERT_TRUE(answer->response.body_error.has_value());
      EXPECT_THAT(answer->response.body_error->message(), HasSubstr(c.body_error));
      EXPECT_EQ(answer->response.headers.Get("X-A"), "a");
    }
    EXPECT_EQ(answer->reusable, c.reusable);
    if (c.mode == BodyReading::kSkip) {
      EXPECT_EQ(answer->response.headers.Get("X-A"), "a");
      EXPECT_LT(feed.pos, c.wire.size() - 100) << "the body was read";
    }
  }
  // A head that cannot be read is no body failure.
  Feed feed("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n");
  bool got_bytes = false;
  Result<Http1Answer> answer =
      ReadAnswer(feed.Reader(), "GET", 1000, &got_bytes, BodyReading::kReportFailure);
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error().message(), HasSubstr("bad Content-Length"));
}

}  // namespace
}  // namespace glent::helpers::http_internal
