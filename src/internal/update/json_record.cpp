/*
 * Reads one JSON answer body into a flat record: its top-level kind and, for an object, each
 * direct member with its key and value in the order written, duplicates kept. Read checks the size
 * and a leading byte-order mark, then streams the bytes through Collector, which nlohmann's SAX
 * parser calls once per token and which tracks the nesting depth itself. Matches compares member
 * keys with field names, exactly first and then after Fold's case folding. KindName and TypeError
 * turn a value's kind into the wording of the decoding errors.
 */
#include "internal/update/json_record.h"

#include <exception>
#include <utility>

namespace glent::update::json_record {
namespace {

// Deeper nesting than this is refused: the records are flat, and the JSON
// reader keeps one entry per open level.
constexpr std::size_t kMaxDepth = 64;

// SAX handler for Json::sax_parse. Each callback returns false to stop parsing. Only depth 0,
// which sets the top-level kind, and depth 1 inside an object, which adds members, change the
// result; deeper tokens only move the depth.
class Collector {
 public:
  bool null() { return Scalar(Json(nullptr)); }
  bool boolean(bool b) { return Scalar(Json(b)); }
  bool number_integer(Json::number_integer_t n) { return Scalar(Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return Scalar(Json(n)); }
  bool number_float(Json::number_float_t n, const Json::string_t&) { return Scalar(Json(n)); }
  bool string(Json::string_t& s) { return Scalar(Json(std::move(s))); }
  bool binary(Json::binary_t&) { return Scalar(Json::binary({})); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& k) {
    // Only keys of the top-level object are kept; a nested object's keys would otherwise overwrite
    // the key that its enclosing member is stored under.
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  TopLevel& top() { return top_; }
  const std::string& error() const { return error_; }

 private:
  // For {"a":1}, the value 1 arrives at depth 1 with key_ "a" and is appended as the member {"a",
  // 1}. A top-level array's elements are not kept.
  bool Scalar(Json value) {
    if (depth_ == 0) {
      top_.kind = value.type();
    } else if (depth_ == 1 && top_.kind == Json::value_t::object) {
      top_.members.push_back({key_, std::move(value)});
    }
    return true;
  }
  // The empty container goes through Scalar before the depth rises, so a top-level container sets
  // the kind and a nested one is stored as a member standing for its kind. The 65th open level
  // fails, and the parse stops there.
  bool Open(Json empty) {
    Scalar(std::move(empty));
    if (++depth_ > kMaxDepth) {
      error_ = "json: nested too deeply";
      return false;
    }
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
  TopLevel top_;
  std::string error_;
};

// Appends the folded form of one character of `text` at `i` and advances.
void FoldInto(std::string_view text, std::size_t& i, std::string& out) {
  const char c = text[i];
  if (c >= 'A' && c <= 'Z') {
    out.push_back(static_cast<char>(c - 'A' + 'a'));
  } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
    out.push_back('k');
    i += 2;
  } else if (text.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
    out.push_back('s');
    i += 1;
  } else {
    out.push_back(c);
  }
  ++i;
}

// Folding "Target" gives "target", and so does "TARGET". Bytes other than ASCII capitals and the
// two listed sequences are copied unchanged.
std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) FoldInto(text, i, out);
  return out;
}

}  // namespace

Result<TopLevel> Read(std::string_view bytes) {
  if (bytes.size() > kMaxBodyBytes) {
    return Fail("json: body of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " +
                    std::to_string(kMaxBodyBytes),
                ErrorKind::kInvalidArgument);
  }
  // A byte-order mark is not JSON, though the reader would skip it.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // The message gives the first byte of the mark, so the refusal reads like any other invalid
    // first character.
    return Fail("invalid character '\\xef' looking for beginning of value",
                ErrorKind::kInvalidArgument);
  }
  Collector collector;
  try {
    // A false return means parse_error or the depth limit stopped the parse, and the collector
    // holds the message.
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &collector)) {
      return Fail(collector.error(), ErrorKind::kInvalidArgument);
    }
  } catch (const std::exception& e) {
    // Anything thrown while parsing is reported as an invalid-argument error carrying the
    // exception's text.
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }
  return std::move(collector.top());
}

bool Matches(std::string_view key, std::string_view name) {
  // The exact comparison runs first, so equal keys never pay for folding.
  return key == name || Fold(key) == Fold(name);
}

std::string KindName(Json::value_t kind) {
  switch (kind) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    // The three numeric kinds share one name; a caller cannot tell an integer from a float by this
    // text.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    // The discarded and binary kinds fall here.
    default:
      return "value";
  }
}

std::string KindName(const Json& value) { return KindName(value.type()); }

Error TypeError(const Json& value, std::string_view field, std::string_view type) {
  // For a value of 5 in field "Target.target" with type "string", the message reads "json: cannot
  // unmarshal number into field Target.target of type string".
  return Error("json: cannot unmarshal " + KindName(value) + " into field " + std::string(field) +
                   " of type " + std::string(type),
               ErrorKind::kInvalidArgument);
}

}  // namespace glent::update::json_record
