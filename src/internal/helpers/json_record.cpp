#include "internal/helpers/json_record.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace glent::helpers::json_record {
namespace {

using Json = nlohmann::json;

Error ReadError(std::string message) {
  return Error(std::move(message), ErrorKind::kInvalidArgument);
}

// One member of the top-level object. Containers are kept as empty ones of
// their kind: no field takes a container, so only the kind matters (and the
// region's type error names only the kind).
struct Member {
  std::string key;
  Json value;
  std::string number_text;  // a fraction or a replaced number as written
};

// The part of the JSON reader's error text that names what went wrong:
// "[json.exception.parse_error.101] parse error at line 1, column 9: syntax
// error while parsing value - invalid literal; last read: '/'" gives
// "syntax error while parsing value - invalid literal". The quoted token is
// cut out as the reader handed it over, so nothing of it is left whatever it
// holds.
std::string DescribeWithoutInput(std::string_view what, const std::string& last_token) {
  std::string text(what);
  if (const std::size_t tag = text.find("] "); text.starts_with("[json.exception.") &&
                                                 tag != std::string::npos) {
    text.erase(0, tag + 2);
  }
  if (text.starts_with("parse error")) {
    if (const std::size_t colon = text.find(": "); colon != std::string::npos) {
      text.erase(0, colon + 2);
    }
  }
  const std::string quoted = "; last read: '" + last_token + "'";
  if (const std::size_t at = text.find(quoted); at != std::string::npos) {
    text.erase(at, quoted.size());
  } else if (const std::size_t cut = text.find("; last read: "); cut != std::string::npos) {
    text.erase(cut);  // not as expected: drop all of it rather than quote any of it
  }
  return text;
}

// Collects the top-level value's kind and, for an object, its members in
// the order written, duplicates included. Nested content is only counted.
// `originals` gives the text as written of numbers that were replaced
// before parsing, by their index among all numbers of the input.
class MemberCollector {
 public:
  explicit MemberCollector(const std::map<std::size_t, std::string>* originals)
      : originals_(originals) {}

  bool null() { return Scalar(Json(nullptr)); }
  bool boolean(bool b) { return Scalar(Json(b)); }
  bool number_integer(Json::number_integer_t n) { return Number(Json(n), {}); }
  bool number_unsigned(Json::number_unsigned_t n) { return Number(Json(n), {}); }
  bool number_float(Json::number_float_t n, const Json::string_t& text) {
    return Number(Json(n), text);
  }
  bool string(Json::string_t& s) { return Scalar(Json(std::move(s))); }
  bool binary(Json::binary_t&) { return Scalar(Json::binary({})); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& k) {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  // The reader's own text quotes the token it stopped in ("last read:
  // '...'"), which may be a part of a secret (a file cut inside its key's
  // value). The error says where reading stopped and what went wrong, never
  // what was read: the caller may log it.
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& e) {
    error_ = "json: syntax error at byte " + std::to_string(position) + ": " +
             DescribeWithoutInput(e.what(), last_token);
    return false;
  }

  Json::value_t top_kind() const { return top_kind_; }
  std::vector<Member>& members() { return members_; }
  const std::string& error() const { return error_; }

 private:
  bool Number(Json value, std::string_view text) {
    const auto original = originals_->find(numbers_++);
    return Scalar(std::move(value), original == originals_->end() ? text : original->second);
  }
  bool Scalar(Json value, std::string_view number_text = {}) {
    if (depth_ == 0) {
      top_kind_ = value.type();
    } else if (depth_ == 1 && top_kind_ == Json::value_t::object) {
      members_.push_back({key_, std::move(value), std::string(number_text)});
    }
    return true;
  }
  bool Open(Json empty) {
    Scalar(std::move(empty));
    if (++depth_ > kMaxDepth) {
      error_ = "json: nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  const std::map<std::size_t, std::string>* originals_;
  std::size_t numbers_ = 0;
  std::size_t depth_ = 0;
  Json::value_t top_kind_ = Json::value_t::discarded;
  std::string key_;
  std::vector<Member> members_;
  std::string error_;
};

// A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The input as the JSON reader can take it, from one pass over the bytes:
// - The reader refuses a number beyond the range of a double (1e400),
//   although it is valid JSON. Each such number is replaced by "0.0" padded
//   with blanks to its length (still a fractional number, as the reader
//   would have taken it), and its text as written is kept for the error
//   message, by its index among all numbers.
// - The reader takes a NUL byte for the end of the input and would ignore
//   whatever follows it. A NUL can appear in no valid JSON text (inside a
//   string it must be escaped), so one anywhere fails.
// The input is at most kMaxBytes, so one pass over it is the whole cost,
// however many such numbers it holds.
struct Prepared {
  std::string patched;  // empty: use the bytes as they are
  std::map<std::size_t, std::string> originals;
};

Result<Prepared> Prepare(std::string_view bytes) {
  Prepared out;
  std::size_t number_index = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    if (c == '\0') {
      return Fail(ReadError(StrFormat("invalid character '\\x00' at offset %llu",
                                      static_cast<unsigned long long>(i))));
    }
    if (in_string) {
      if (c == '\\') ++i;  // the escaped byte cannot end the string
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    // A number runs to the next byte that no number holds.
    const std::size_t start = i;
    while (i < bytes.size() &&
           std::string_view("0123456789+-.eE").find(bytes[i]) != std::string_view::npos) {
      ++i;
    }
    const std::string token(bytes.substr(start, i - start));
    const std::size_t index = number_index++;
    // strtod is what the reader itself uses; the programs never change the
    // C locale, so its decimal point is ".".
    if (!IsJsonNumber(token) || std::isfinite(std::strtod(token.c_str(), nullptr))) continue;
    if (out.patched.empty()) out.patched.assign(bytes);
    std::string placeholder = "0.0";  // every such token is longer than this
    placeholder.resize(token.size(), ' ');
    out.patched.replace(start, token.size(), placeholder);
    out.originals[index] = token;
  }
  return out;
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
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Error TypeError(const Member& member, std::string_view record, std::string_view key,
                std::string_view type) {
  std::string what = KindName(member.value.type());
  if (member.value.is_number()) {
    what.append(" ").append(member.value.is_number_float() ? member.number_text
                                                           : member.value.dump());
  }
  return ReadError("json: cannot unmarshal " + what + " into field " + std::string(record) + "." +
                   std::string(key) + " of type " + std::string(type));
}

// The key with letter case folded to lower case. Under Unicode simple case
// folding exactly two non-ASCII characters fold onto ASCII letters: the
// Kelvin sign U+212A (onto k) and the long s U+017F (onto s). Every other
// non-ASCII character is left as it is, which gives the same matches against
// ASCII keys as a full simple folding would; the fields' keys are ASCII.
std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  }
  return out;
}

const Field* MatchField(std::string_view key, std::span<const Field> fields) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  const std::string folded = Fold(key);
  for (const Field& f : fields) {
    if (Fold(f.key) == folded) return &f;
  }
  return nullptr;
}

// Applies one member to its field. A wrong kind is returned as `wrong_kind`
// (the field is left alone); an error that stops decoding as the result.
Status Apply(const Member& member, const Field& field, std::string_view record,
             std::optional<Error>& wrong_kind) {
  const Json& value = member.value;
  if (regions::Region* const* region = std::get_if<regions::Region*>(&field.place)) {
    return (*region)->UnmarshalJSON(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (value.is_null()) return {};
  const auto wrong = [&](std::string_view type) {
    if (!wrong_kind) wrong_kind = TypeError(member, record, field.key, type);
  };
  if (bool* const* flag = std::get_if<bool*>(&field.place)) {
    if (value.is_boolean()) {
      **flag = value.get<bool>();
    } else {
      wrong("bool");
    }
  } else if (std::string* const* text = std::get_if<std::string*>(&field.place)) {
    if (value.is_string()) {
      **text = value.get<std::string>();
    } else {
      wrong("string");
    }
  } else if (std::int64_t* const* number = std::get_if<std::int64_t*>(&field.place)) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      **number = value.get<std::int64_t>();
    } else if (value.is_number_unsigned() &&
               value.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      **number = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else {
      wrong("int64");
    }
  }
  return {};
}

}  // namespace

Result<bool> Decode(std::string_view bytes, std::string_view record,
                    std::span<const Field> fields) {
  if (bytes.size() > kMaxBytes) {
    return Fail(ReadError("json: input of " + std::to_string(bytes.size()) +
                          " bytes exceeds the limit of " + std::to_string(kMaxBytes)));
  }
  // The JSON reader would skip a byte-order mark; none of the formats has one.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return Fail(ReadError("invalid character '\\xef' looking for beginning of value"));
  }
  Result<Prepared> prepared = Prepare(bytes);
  if (!prepared) return Fail(std::move(prepared.error()));
  const std::string_view input =
      prepared->originals.empty() ? bytes : std::string_view(prepared->patched);
  MemberCollector collector(&prepared->originals);
  try {
    if (!Json::sax_parse(input.begin(), input.end(), &collector)) {
      return Fail(ReadError(collector.error()));
    }
  } catch (const std::exception& e) {
    return Fail(ReadError("json: " + DescribeWithoutInput(e.what(), {})));
  }

  if (collector.top_kind() == Json::value_t::null) return false;
  if (collector.top_kind() != Json::value_t::object) {
    return Fail(ReadError("json: cannot unmarshal " + KindName(collector.top_kind()) +
                          " into a value of type " + std::string(record)));
  }
  std::optional<Error> wrong_kind;
  for (const Member& member : collector.members()) {
    const Field* field = MatchField(member.key, fields);
    if (field == nullptr) continue;
    if (Status s = Apply(member, *field, record, wrong_kind); !s) return Fail(std::move(s.error()));
  }
  if (wrong_kind) return Fail(std::move(*wrong_kind));
  return true;
}

}  // namespace glent::helpers::json_record
