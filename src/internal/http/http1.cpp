/*
 * Reads one HTTP/1.x answer from a byte stream the caller supplies, and builds the request head
 * that goes before it. ReadAnswer drives an AnswerReader, which keeps one buffer and a read
 * position over the stream. Head takes the status line and fields, and interim 1xx answers are
 * skipped. The body is then framed by chunked coding (ReadChunked, built on Line and Body), by
 * Content-Length, or by the end of the stream. Limits are checked against the bytes already
 * buffered before each further read of at most 16 KiB.
 */
#include "internal/http/http1.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "internal/http/transport.h"

namespace glent::helpers::http_internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips only spaces and tabs, never CR or LF.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Every parse failure reads "malformed HTTP response: <what>".
Error Malformed(const char* what) { return Error(StrFormat("malformed HTTP response: %s", what)); }

// True when the comma-separated list holds `word`, in any case.
bool ListHas(const std::vector<std::string>& values, std::string_view word) {
  // Each value is split on commas and each item trimmed, so "keep-alive, Close" holds "close";
  // empty items between commas match nothing.
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (ascii::EqualsIgnoreCase(TrimSpace(rest.substr(0, comma)), word)) return true;
      // With no comma left, rest becomes empty and the inner loop ends.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// The last transfer coding named, lower case.
std::string LastCoding(const std::vector<std::string>& values) {
  std::string_view last;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view item = TrimSpace(rest.substr(0, comma));
      // Empty items are skipped, so "gzip, chunked," still yields "chunked".
      if (!item.empty()) last = item;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return ascii::ToLower(last);
}

// Buffered reading of one answer from the stream.
class AnswerReader {
 public:
  AnswerReader(const ReadSome& read, std::size_t max_body, const EndedCleanly& ended_cleanly)
      : read_(read), max_body_(max_body), ended_cleanly_(ended_cleanly) {}

  bool got_bytes() const { return got_bytes_; }

  // The status line and fields up to the empty line, without it.
  Result<std::string> Head(std::size_t limit) {
    // Bytes after pos_ already searched; Fill keeps them after pos_.
    std::size_t scanned = 0;
    while (true) {
      // The search starts at pos_ + scanned, so bytes already searched are not searched again;
      // scanned is relative to pos_, which stays valid when Fill moves the buffer.
      const std::size_t end = buffer_.find("\r\n\r\n", pos_ + scanned);
      if (end != std::string::npos) {
        std::string head = buffer_.substr(pos_, end - pos_);
        pos_ = end + 4;
        return head;
      }
      // This fails only while no terminator is buffered; the check runs before each read, so the
      // buffer holds at most one read of 16384 bytes past the limit.
      if (buffer_.size() - pos_ > limit) return Fail(HeadersTooLarge());
      // The search backs up three bytes because a "\r\n\r\n" may straddle two reads, e.g. "\r\n\r"
      // buffered before the last "\n" arrives.
      scanned = buffer_.size() - pos_ >= 3 ? buffer_.size() - pos_ - 3 : 0;
      Result<bool> more = Fill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Fail(Malformed("connection closed before the end of the headers"));
    }
  }

  // One line of at most `limit` bytes, without its CRLF.
  Result<std::string> Line(std::size_t limit, const char* what) {
    std::size_t scanned = 0;
    while (true) {
      const std::size_t end = buffer_.find("\r\n", pos_ + scanned);
      if (end != std::string::npos) {
        // A complete line longer than the limit fails.
        if (end - pos_ > limit) return Fail(Malformed(what));
        std::string line = buffer_.substr(pos_, end - pos_);
        pos_ = end + 2;
        return line;
      }
      // Room for a CR whose LF has not arrived yet.
      if (buffer_.size() - pos_ > limit + 1) return Fail(Malformed(what));
      // Backs up one byte so that a CR at the end of the buffer is searched again once its LF
      // arrives.
      scanned = buffer_.size() - pos_ >= 1 ? buffer_.size() - pos_ - 1 : 0;
      Result<bool> more = Fill();
      if (!more) return std::unexpected(std::move(more.error()));
      // Line is used only inside chunked bodies and trailers, which is why the end of the stream
      // reads as a cut body here.
      if (!*more) return Fail(Malformed("connection closed in the middle of the body"));
    }
  }

  // Appends exactly `count` bytes (or, with `to_end`, everything up to the
  // end of the stream) to `body`, within the body limit.
  Status Body(std::string& body, std::size_t count, bool to_end) {
    while (to_end || count > 0) {
      // Refills only when every buffered byte has been consumed.
      if (pos_ == buffer_.size()) {
        Result<bool> more = Fill();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
          if (to_end) {
            // The end of the stream completes a to_end body only when ended_cleanly exists and
            // returns true; a bare close fails as cut short.
            if (ended_cleanly_ && ended_cleanly_()) return {};
            return Fail(BodyCutShort());
          }
          return Fail(Malformed("connection closed in the middle of the body"));
        }
      }
      std::size_t take = buffer_.size() - pos_;
      if (!to_end) take = std::min(take, count);
      // Checked before appending: with a 4 MiB limit and the body 10 bytes short of it, any larger
      // buffered piece fails.
      if (take > max_body_ - body.size()) return Fail(BodyTooLarge(max_body_));
      body.append(buffer_, pos_, take);
      pos_ += take;
      if (!to_end) count -= take;
    }
    return {};
  }

  // True when bytes follow the answer (which makes the connection unfit
  // for another request).
  bool HasLeftover() const { return pos_ != buffer_.size(); }

 private:
  // Reads more bytes; false at the end of the stream.
  Result<bool> Fill() {
    // When everything is consumed, the buffer is emptied cheaply; otherwise the consumed prefix is
    // erased only once it passes 64 KiB, so small reads do not shift the buffer each time.
    if (pos_ > 0 && pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    } else if (pos_ > 65536) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[16384];
    Result<std::size_t> got = read_(chunk, sizeof chunk);
    if (!got) return std::unexpected(std::move(got.error()));
    // A read of 0 bytes is the end of the stream.
    if (*got == 0) return false;
    got_bytes_ = true;
    buffer_.append(chunk, *got);
    return true;
  }

  // read_ and ended_cleanly_ are references, so the reader must not outlive the functions handed
  // to ReadAnswer.
  const ReadSome& read_;
  const std::size_t max_body_;
  const EndedCleanly& ended_cleanly_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool got_bytes_ = false;
};

struct StatusLine {
  int code = 0;
  // False means HTTP/1.0, which never keeps the connection.
  bool http11 = false;
};

Result<StatusLine> ParseStatusLine(std::string_view line) {
  StatusLine status;
  if (line.starts_with("HTTP/1.1 ")) {
    status.http11 = true;
  } else if (!line.starts_with("HTTP/1.0 ")) {
    return Fail(Malformed("no HTTP/1.x status line"));
  }
  // Takes the three characters after "HTTP/1.x "; a shorter line yields fewer and fails the size
  // check.
  std::string_view code = line.substr(9, 3);
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), IsDigit) ||
      (line.size() > 12 && line[12] != ' ')) {
    return Fail(Malformed("bad status code"));
  }
  status.code = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // Codes 000 to 099 are refused; 100 to 999 pass.
  if (status.code < 100) return Fail(Malformed("bad status code"));
  return status;
}

Status ParseFields(std::string_view block, Headers& headers) {
  while (!block.empty()) {
    const std::size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    // Folded lines and names with spaces are how requests get smuggled.
    const std::size_t colon = line.find(':');
    // A line without a colon, or with an empty name, fails; a folded continuation line that starts
    // with whitespace fails here or at the name check.
    if (colon == 0 || colon == std::string_view::npos) return Fail(Malformed("bad header line"));
    std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) {
      return Fail(Malformed("bad header name"));
    }
    // The value is trimmed of spaces and tabs; Headers::Add keeps the name in canonical form.
    headers.Add(name, TrimSpace(line.substr(colon + 1)));
  }
  return {};
}

Result<std::size_t> ParseLength(const std::vector<std::string>& values) {
  std::string_view length;
  for (const std::string& value : values) {
    std::string_view v = TrimSpace(value);
    // At most 18 decimal digits, so the value stays below 10^18, within 64 bits.
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), IsDigit)) {
      return Fail(Malformed("bad Content-Length"));
    }
    // Repeated values must agree as text: "10" and "010" conflict.
    if (!length.empty() && v != length) return Fail(Malformed("conflicting Content-Length"));
    length = v;
  }
  std::size_t n = 0;
  for (char c : length) n = n * 10 + static_cast<std::size_t>(c - '0');
  return n;
}

Status ReadChunked(AnswerReader& reader, std::string& body, std::size_t max_body) {
  while (true) {
    Result<std::string> line = reader.Line(kMaxChunkLineBytes, "bad chunk size line");
    if (!line) return std::unexpected(std::move(line.error()));
    // Chunk extensions after ';' are dropped: "1a;ext=x" gives the size text "1a", which is 1*16 +
    // 10 = 26.
    std::string_view size_text = TrimSpace(std::string_view(*line).substr(0, line->find(';')));
    // At most 15 hex digits, below 2^60.
    if (size_text.empty() || size_text.size() > 15) return Fail(Malformed("bad chunk size"));
    std::size_t size = 0;
    for (char c : size_text) {
      const char lower = ascii::ToLower(c);
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (lower >= 'a' && lower <= 'f') digit = lower - 'a' + 10;
      if (digit < 0) return Fail(Malformed("bad chunk size"));
      size = size * 16 + static_cast<std::size_t>(digit);
    }
    // A zero-size chunk ends the data; trailer lines follow.
    if (size == 0) break;
    // Checked before reading, so an announced chunk size too large for the limit fails without
    // reading its data.
    if (size > max_body - body.size()) return Fail(BodyTooLarge(max_body));
    if (Status s = reader.Body(body, size, false); !s) return s;
    // Limit 0 demands a CRLF right after the chunk's data.
    Result<std::string> end = reader.Line(0, "chunk not followed by a line end");
    if (!end) return std::unexpected(std::move(end.error()));
  }
  // Trailer fields are read and dropped, within the header limit.
  std::size_t trailer_bytes = 0;
  while (true) {
    Result<std::string> line = reader.Line(kMaxHeaderBytes, "trailer too large");
    if (!line) return std::unexpected(std::move(line.error()));
    if (line->empty()) return {};
    trailer_bytes += line->size() + 2;
    // Trailer lines are bounded in total, not just one by one.
    if (trailer_bytes > kMaxHeaderBytes) return Fail(HeadersTooLarge());
  }
}

}  // namespace

std::string RequestHead(std::string_view method, std::string_view target,
                        std::string_view authority, const Headers& headers, std::size_t body_size) {
  std::string head;
  head.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  head.append("Host: ").append(authority).append("\r\n");
  // Fields come out in name order, one line per value.
  for (const auto& [name, values] : headers) {
    for (const std::string& value : values) head.append(name).append(": ").append(value) += "\r\n";
  }
  // A body, or a method that is meant to carry one, is framed by its length.
  if (body_size > 0 || method == "POST" || method == "PUT" || method == "PATCH") {
    head.append("Content-Length: ").append(std::to_string(body_size)).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

Result<Http1Answer> ReadAnswer(const ReadSome& read, std::string_view method,
                               std::size_t max_body_bytes, bool* got_bytes,
                               BodyReading body_reading, const EndedCleanly& ended_cleanly) {
  AnswerReader reader(read, max_body_bytes, ended_cleanly);
  Http1Answer answer;
  StatusLine status;
  std::size_t head_bytes = 0;
  // Interim answers (100 Continue, 103 Early Hints) come before the real one.
  while (true) {
    // The header budget is shared by interim answers: each head read lowers what the next may use.
    Result<std::string> head = reader.Head(kMaxHeaderBytes - head_bytes);
    *got_bytes = reader.got_bytes();
    if (!head) return std::unexpected(std::move(head.error()));
    head_bytes += head->size();
    // A head holding only the status line has no CRLF, and then no fields are parsed.
    const std::size_t eol = head->find("\r\n");
    Result<StatusLine> parsed = ParseStatusLine(std::string_view(*head).substr(0, eol));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    status = *parsed;
    Headers fields;
    if (eol != std::string::npos) {
      if (Status s = ParseFields(std::string_view(*head).substr(eol + 2), fields); !s) {
        return std::unexpected(std::move(s.error()));
      }
    }
    // 101 ends the loop although it is below 200; other 1xx heads are dropped and the next head is
    // read.
    if (status.code >= 200 || status.code == 101) {
      answer.response.headers = std::move(fields);
      break;
    }
  }
  Response& response = answer.response;
  response.status = status.code;
  const Headers& headers = response.headers;

  // The rest of the connection is never read: it cannot carry another request.
  if (body_reading == BodyReading::kSkip) return answer;
  // A failure of the body; the connection is left unfit for reuse.
  const auto body_failed = [&](Error error) -> Result<Http1Answer> {
    // With kWhole the error fails the request; with kReportFailure the status and headers are
    // returned, the body emptied and the error kept.
    if (body_reading != BodyReading::kReportFailure) return Fail(std::move(error));
    response.body.clear();
    response.body_error = std::move(error);
    answer.reusable = false;
    return std::move(answer);
  };
  bool keep = status.http11 && !ListHas(headers.Values("Connection"), "close");
  // Only 101 reaches this point below 200; such answers stay reusable when keep holds.
  if (method == "HEAD" || status.code == 204 || status.code == 304 || status.code < 200) {
    // No body, whatever the framing fields say.
  } else if (headers.Has("Transfer-Encoding")) {
    // Only a last coding of "chunked" frames the body by chunks; any other coding leaves the body
    // running to the end of the stream.
    if (LastCoding(headers.Values("Transfer-Encoding")) == "chunked") {
      if (Status s = ReadChunked(reader, response.body, max_body_bytes); !s) {
        return body_failed(std::move(s.error()));
      }
    } else {
      if (Status s = reader.Body(response.body, 0, true); !s) {
        return body_failed(std::move(s.error()));
      }
      keep = false;
    }
  } else if (headers.Has("Content-Length")) {
    Result<std::size_t> length = ParseLength(headers.Values("Content-Length"));
    // A bad Content-Length fails the request even under kReportFailure.
    if (!length) return std::unexpected(std::move(length.error()));
    // Refused before any body byte is read.
    if (*length > max_body_bytes) return body_failed(BodyTooLarge(max_body_bytes));
    if (Status s = reader.Body(response.body, *length, false); !s) {
      return body_failed(std::move(s.error()));
    }
  } else {
    if (Status s = reader.Body(response.body, 0, true); !s) {
      return body_failed(std::move(s.error()));
    }
    keep = false;
  }
  // Bytes buffered past the answer make the connection unfit for reuse.
  answer.reusable = keep && !reader.HasLeftover();
  return answer;
}

}  // namespace glent::helpers::http_internal
