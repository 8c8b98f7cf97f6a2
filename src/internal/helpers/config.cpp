// Reading the configuration file.
//
// Decoding rules, applied to the members of the file in the order they are
// written (so "last one wins" and "first error" follow the file, duplicates
// included):
// - The bytes hold exactly one JSON value, optionally surrounded by white
//   space; anything else (nothing, a syntax error, a second value, a leading
//   byte-order mark, a NUL byte anywhere) fails before any field changes.
// - Top-level null changes nothing and succeeds; any other non-object fails
//   with a type error and changes nothing.
// - A member is matched to a field by its exact key, else by its key with
//   letter case ignored; members matching no field are ignored.
// - A null value leaves its field alone (REGION excepted, see below).
// - A value of the wrong kind (a text for a boolean; a fraction or an
//   out-of-range number for the 64-bit nonce; a non-text for a text field)
//   leaves its field alone; decoding goes on and then fails with the first
//   such error.
// - REGION goes through Region::UnmarshalJSON, whose error stops decoding at
//   once: later members are not decoded, earlier ones keep their values. It
//   takes null as the empty region.
#include "internal/helpers/config.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "internal/helpers/config_internal.h"
#include "internal/helpers/filesystem.h"
#include "internal/helpers/paths.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace glent::helpers {
namespace {

using Json = nlohmann::json;

enum class Field { kNone, kNonce, kAgentKey, kHidden, kNeedsOwner, kOwnerEmail, kRegion };

struct FieldKey {
  std::string_view key;
  Field field;
};
constexpr FieldKey kFieldKeys[] = {
    {"ACTIVATION_REQUESTED_NONCE", Field::kNonce},
    {"AGENT_KEY", Field::kAgentKey},
    {"HIDDEN", Field::kHidden},
    {"NEEDS_OWNER", Field::kNeedsOwner},
    {"OWNER_EMAIL", Field::kOwnerEmail},
    {"REGION", Field::kRegion},
};

// The key with letter case folded to upper case. Under Unicode simple case
// folding exactly two non-ASCII characters fold onto ASCII letters: the
// Kelvin sign U+212A (onto K) and the long s U+017F (onto S). Every other
// non-ASCII character is left as it is and so can never match the ASCII
// keys above; this gives the same matches as a full simple folding would.
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('K');
      i += 2;
    } else if (key.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      out.push_back('S');
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Field MatchField(std::string_view key) {
  for (const FieldKey& f : kFieldKeys) {
    if (f.key == key) return f.field;
  }
  const std::string folded = FoldKey(key);
  for (const FieldKey& f : kFieldKeys) {
    if (f.key == folded) return f.field;
  }
  return Field::kNone;
}

// One member of the top-level object. Containers are kept as empty ones of
// their kind: no field takes a container, so only the kind matters (and the
// region's type error names only the kind).
struct Member {
  std::string key;
  Json value;
  std::string number_text;  // the number as written, for fractions
};

// Collects the top-level value's kind and, for an object, its members in
// file order, duplicates included. Nested content is only counted.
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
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
    ++depth_;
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
//   although it is valid JSON: in a member that matches no field it must be
//   ignored, and for any field it is a value of the wrong kind. Each such
//   number is replaced by "0.0" padded with blanks to its length (still a
//   fractional number, as the reader would have taken it), and its text as
//   written is kept for the error message, by its index among all numbers.
// - The reader takes a NUL byte for the end of the input and would ignore
//   whatever follows it. A NUL can appear in no valid JSON text (inside a
//   string it must be escaped), so one anywhere makes the file malformed.
// The input is at most the configuration file's size limit, so one pass
// over it is the whole cost, however many such numbers it holds.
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
      return Fail(
          StrFormat("invalid character '\\x00' at offset %llu", static_cast<unsigned long long>(i)),
          ErrorKind::kInvalidArgument);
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

std::string_view KindName(const Json& value) {
  switch (value.type()) {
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

Error TypeError(const Member& member, std::string_view field_key, std::string_view type) {
  std::string what(KindName(member.value));
  if (member.value.is_number()) {
    what.append(" ").append(member.value.is_number_float() ? member.number_text
                                                           : member.value.dump());
  }
  return Error(StrFormat("json: cannot unmarshal %s into config field %.*s of type %.*s",
                         what.c_str(), static_cast<int>(field_key.size()), field_key.data(),
                         static_cast<int>(type.size()), type.data()),
               ErrorKind::kInvalidArgument);
}

std::string_view FieldKeyText(Field field) {
  for (const FieldKey& f : kFieldKeys) {
    if (f.field == field) return f.key;
  }
  return {};
}

}  // namespace

std::string getConfPath() { return platform::JoinPath(kDataFolder, kConfigFileName); }

Status decodeConfig(std::string_view bytes, Config& config) {
  // The JSON reader would skip a byte-order mark; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return Fail("invalid character '\\xef' looking for beginning of value",
                ErrorKind::kInvalidArgument);
  }

  Result<Prepared> prepared = Prepare(bytes);
  if (!prepared) return Fail(std::move(prepared.error()));
  const std::string_view input =
      prepared->originals.empty() ? bytes : std::string_view(prepared->patched);
  MemberCollector collector(&prepared->originals);
  try {
    if (!Json::sax_parse(input.begin(), input.end(), &collector)) {
      return Fail(collector.error(), ErrorKind::kInvalidArgument);
    }
  } catch (const std::exception& e) {
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }

  if (collector.top_kind() == Json::value_t::null) return {};
  if (collector.top_kind() != Json::value_t::object) {
    return Fail(StrFormat("json: cannot unmarshal %s into a value of type Config",
                          std::string(KindName(Json(collector.top_kind()))).c_str()),
                ErrorKind::kInvalidArgument);
  }

  std::optional<Error> first_error;
  const auto keep_first = [&](Error e) {
    if (!first_error) first_error = std::move(e);
  };
  for (Member& member : collector.members()) {
    const Field field = MatchField(member.key);
    if (field == Field::kNone) continue;
    const Json& value = member.value;
    if (field == Field::kRegion) {
      if (Status status = config.region.UnmarshalJSON(
              value.dump(-1, ' ', false, Json::error_handler_t::replace));
          !status) {
        return Fail(std::move(status.error()));
      }
      continue;
    }
    if (value.is_null()) continue;
    const std::string_view key = FieldKeyText(field);
    switch (field) {
      case Field::kHidden:
      case Field::kNeedsOwner:
        if (!value.is_boolean()) {
          keep_first(TypeError(member, key, "bool"));
        } else {
          (field == Field::kHidden ? config.hidden : config.needs_owner) = value.get<bool>();
        }
        break;
      case Field::kAgentKey:
      case Field::kOwnerEmail:
        if (!value.is_string()) {
          keep_first(TypeError(member, key, "string"));
        } else {
          (field == Field::kAgentKey ? config.agent_key : config.owner_email) =
              value.get<std::string>();
        }
        break;
      case Field::kNonce:
        if (value.is_number_integer() && !value.is_number_unsigned()) {
          config.activation_requested_nonce = value.get<std::int64_t>();
        } else if (value.is_number_unsigned() &&
                   value.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          config.activation_requested_nonce = static_cast<std::int64_t>(value.get<std::uint64_t>());
        } else {
          keep_first(TypeError(member, key, "int64"));
        }
        break;
      case Field::kNone:
      case Field::kRegion:
        break;
    }
  }
  if (first_error) return Fail(std::move(*first_error));
  return {};
}

ConfigRead GetConfig(Logger* logger) {
  std::shared_ptr<Logger> discard;
  if (logger == nullptr) {
    discard = NewDiscardLogger();
    logger = discard.get();
  }
  logger->Log("msg", "Reading config file");

  ConfigRead out;
  out.path = getConfPath();
  const std::string& path = out.path;

  Result<platform::FileInfo> info = platform::Stat(path);
  if (!info) {
    if (info.error().Is(ErrorKind::kNotFound)) {
      std::string message = StrFormat("%s not found", path.c_str());
      logger->ErrorString(message, "dir", path, "err", info.error());
      out.error = Error(std::move(message), ErrorKind::kNotFound);
    } else {
      out.error = Error::Wrap("Unexpected error getting file info.", std::move(info.error()));
    }
    return out;
  }
  if (info->is_directory) {
    logger->ErrorString(StrFormat("%s is a directory", path.c_str()), "dir", path, "err", nullptr);
    out.error = Error("glent config file is a directory", ErrorKind::kIsDirectory);
    return out;
  }

  BoundedRead read = BoundedReadFile(path, kConfigSizeLimit);
  if (read.error) {
    logger->ErrorString(StrFormat("Unable to read %s", path.c_str()), "dir", path, "err",
                        *read.error);
    out.error = Error("unable to read file");
    return out;
  }

  if (Status decoded = decodeConfig(read.bytes, out.config); !decoded) {
    logger->ErrorString(StrFormat("%s is a malformed Glent config file", path.c_str()), "dir", path,
                        "err", decoded.error());
    out.error = Error("malformed config", ErrorKind::kInvalidArgument);
    return out;
  }

  logger->Log("msg", StrFormat("Read config file %s", path.c_str()));
  return out;
}

}  // namespace glent::helpers
