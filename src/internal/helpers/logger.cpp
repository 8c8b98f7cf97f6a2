/*
 * Turns each log call's flat key/value list into one line holding a JSON object and hands it to
 * the logger's destination. Every line begins with "ts", "caller" and "proc" pairs, then the
 * caller's pairs, then any "error" pair; members are written sorted by key. LogAt also keeps a
 * text copy of its pairs in a fixed-size ring guarded by ring_mu_, while write_mu_ only serializes
 * writes to the destination. AppendJsonString escapes text so control bytes, invalid UTF-8 and
 * U+2028/U+2029 never appear raw in a line.
 */
#include <cstdio>
#include <utility>

#include "base/utf8.h"
#include "internal/helpers/logger_internal.h"

namespace glent::helpers {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The text of a key: a text key as it is, any other in its default form.
std::string KeyText(const LogValue& key) {
  return key.is_text() ? std::string(key.text()) : key.ToText();
}

}  // namespace

std::string_view LogValue::text() const {
  if (const auto* s = std::get_if<std::string>(&value_)) return *s;
  // A non-text value gives the empty view, not its text form; KeyText checks is_text first.
  return {};
}

std::string LogValue::ToText() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
  };
  return std::visit(Visitor{}, value_);
}

// Only strings are quoted; the other kinds are written bare, so the empty state becomes null.
void LogValue::AppendJson(std::string& out) const {
  if (const auto* s = std::get_if<std::string>(&value_)) {
    AppendJsonString(out, *s);
  } else {
    // null, booleans and integers read the same as JSON.
    out.append(ToText());
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII other than the quote and the backslash is copied unchanged, DEL included.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back('\\');
      switch (c) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '\b':
          out.push_back('b');
          break;
        case '\f':
          out.push_back('f');
          break;
        case '\n':
          out.push_back('n');
          break;
        case '\r':
          out.push_back('r');
          break;
        case '\t':
          out.push_back('t');
          break;
        default:
          out.append("u00");
          out.push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 0xF]);
      }
      ++i;
      continue;
    }
    // A non-ASCII byte starts a UTF-8 sequence; a length of zero is treated as invalid, and only
    // that one byte is replaced before decoding resumes at the next.
    const std::size_t n = utf8::DecodeFirst(text.substr(i)).length;
    if (n == 0) {
      out.append("\\ufffd");  // one replacement per offending byte
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, n);
    // These two separators are valid UTF-8 but are written as escapes instead of their raw bytes.
    if (sequence == "\xE2\x80\xA8") {
      out.append("\\u2028");
    } else if (sequence == "\xE2\x80\xA9") {
      out.append("\\u2029");
    } else {
      out.append(sequence);
    }
    i += n;
  }
  out.push_back('"');
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // Flooring to days keeps the time of day non-negative before the epoch: one nanosecond before it
  // gives the previous day and 23:59:59.999999999.
  const auto day = floor<days>(since_epoch);
  const year_month_day date{sys_days(day)};
  const hh_mm_ss<nanoseconds> clock(since_epoch - day);

  char whole[32];
  std::snprintf(whole, sizeof whole, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out(whole);

  // Trailing zeros are trimmed: 120000000 ns is divided seven times, leaving 12 with 2 digits, so
  // ".12"; a zero fraction writes none, as in "12:00:00Z".
  long long fraction = clock.subseconds().count();  // 0 to 999999999
  if (fraction != 0) {
    int digits = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%0*lld", digits, fraction);
    out.append(frac);
  }
  out.push_back('Z');
  return out;
}

std::string CallerText(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (const std::size_t slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::string out(file);
  out.push_back(':');
  out.append(std::to_string(where.line()));
  return out;
}

TextMap argsToMap(std::span<const LogValue> keyvals) {
  TextMap out;
  // An odd trailing key is dropped, and a repeated key keeps its last value; keys go through
  // ToText, so the text "5" and the integer 5 collide.
  for (std::size_t i = 0; i + 1 < keyvals.size(); i += 2) {
    out[keyvals[i].ToText()] = keyvals[i + 1].ToText();
  }
  return out;
}

loggerImpl::loggerImpl(std::string_view name, std::shared_ptr<LogDestination> destination)
    : last_error_time_file_(lastErrorTimePath(name)),
      name_(name),
      destination_(std::move(destination)) {}

void loggerImpl::LogAt(std::span<const LogValue> keyvals, const std::source_location& where) {
  {
    std::lock_guard<std::mutex> lock(ring_mu_);
    TextMap entry = argsToMap(keyvals);
    // Once the ring is full the entry overwrites the slot at the position, which is then the
    // oldest; the position always moves to the next slot modulo kRingSize.
    if (circular_buffer_.size() == kRingSize) {
      circular_buffer_[static_cast<std::size_t>(circular_buffer_pos_)] = std::move(entry);
    } else {
      circular_buffer_.push_back(std::move(entry));
    }
    circular_buffer_pos_ = (circular_buffer_pos_ + 1) % static_cast<std::int64_t>(kRingSize);
  }
  // The line is written after the ring lock is released; only LogAt records to the ring, ErrorAt
  // and ErrorStringAt do not.
  WriteLine(keyvals, {}, where);
}

void loggerImpl::ErrorAt(const LogValue& error, std::span<const LogValue> keyvals,
                         const std::source_location& where) {
  // Placed last, this pair replaces any "error" key the caller passed, since later pairs win.
  const LogValue last[] = {"error", error};
  WriteLine(keyvals, last, where);
}

void loggerImpl::ErrorStringAt(std::string_view message, std::span<const LogValue> keyvals,
                               const std::source_location& where) {
  const LogValue last[] = {"error", message};
  WriteLine(keyvals, last, where);
}

std::int64_t loggerImpl::circular_buffer_pos() const {
  std::lock_guard<std::mutex> lock(ring_mu_);
  return circular_buffer_pos_;
}

std::vector<TextMap> loggerImpl::circular_buffer() const {
  std::lock_guard<std::mutex> lock(ring_mu_);
  return circular_buffer_;
}

void loggerImpl::WriteLine(std::span<const LogValue> keyvals, std::span<const LogValue> last,
                           const std::source_location& where) {
  const LogValue fixed[] = {"ts",     FormatTimestamp(std::chrono::system_clock::now()),
                            "caller", CallerText(where),
                            "proc",   name_};
  // The whole list in order; pairing runs across the parts, so an odd
  // caller list shifts the "error" pair, as it would in one flat list.
  std::vector<const LogValue*> all;
  all.reserve(std::size(fixed) + keyvals.size() + last.size() + 1);
  for (const LogValue& v : fixed) all.push_back(&v);
  for (const LogValue& v : keyvals) all.push_back(&v);
  for (const LogValue& v : last) all.push_back(&v);
  const LogValue missing("(MISSING)");
  // With an odd count the last key is given "(MISSING)"; for caller pairs {"a"} plus the error
  // pair, "a" takes the text "error" and the error value becomes a key with "(MISSING)".
  if (all.size() % 2 == 1) all.push_back(&missing);

  // Later pairs replace earlier ones with the same key; std::string orders
  // by unsigned bytes, which is the order the members are written in.
  std::map<std::string, const LogValue*> members;
  // The fixed pairs come first, so a caller key such as "ts" replaces the timestamp.
  for (std::size_t i = 0; i < all.size(); i += 2) members[KeyText(*all[i])] = all[i + 1];

  std::string line;
  line.push_back('{');
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) line.push_back(',');
    first = false;
    AppendJsonString(line, key);
    line.push_back(':');
    value->AppendJson(line);
  }
  line.append("}\n");

  // Lines are built without holding a lock; only the write itself is serialized, so lines from
  // different threads never interleave.
  std::lock_guard<std::mutex> lock(write_mu_);
  destination_->Write(line);
}

std::shared_ptr<loggerImpl> createLogger(std::string_view name,
                                         std::shared_ptr<LogDestination> destination) {
  return std::make_shared<loggerImpl>(name, std::move(destination));
}

std::shared_ptr<Logger> NewLogger(std::string_view name) {
  return createLogger(name, StandardErrorDestination());
}

std::shared_ptr<Logger> NewDiscardLogger() {
  return createLogger("discard", std::make_shared<DiscardDestination>());
}

void MemoryDestination::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  // Each line is stored as written, newline included, in arrival order.
  writes_.emplace_back(line);
}

std::vector<std::string> MemoryDestination::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

}  // namespace glent::helpers
