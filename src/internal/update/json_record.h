// Reading a small JSON record from an answer of the agent API: the top-level
// value's kind and, for an object, its members in the order written
// (duplicates included), each matched to a field by its exact key or, else,
// by its key with letter case ignored, as the server's JSON encoder expects
// of its readers. Nested values are kept only as their kind: no field of the
// records read this way takes a container.
#ifndef GLENT_INTERNAL_UPDATE_JSON_RECORD_H_
#define GLENT_INTERNAL_UPDATE_JSON_RECORD_H_

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace glent::update::json_record {

using Json = nlohmann::json;

// The largest answer body that is decoded. The records are a few hundred
// bytes; a larger body is refused rather than parsed.
inline constexpr std::size_t kMaxBodyBytes = 1000000;

struct Member {
  std::string key;
  Json value;  // a scalar, or an empty object/array standing for its kind
};

struct TopLevel {
  Json::value_t kind = Json::value_t::discarded;
  std::vector<Member> members;
};

// Parses `bytes` as exactly one JSON value (white space around it allowed).
// Errors are the JSON reader's (kInvalidArgument).
Result<TopLevel> Read(std::string_view bytes);

// True when `key` names the field `name`: equal, or equal with letter case
// ignored (simple case folding: ASCII letters, and the Kelvin sign and the
// long s, which fold onto "k" and "s").
bool Matches(std::string_view key, std::string_view name);

// "string", "number", "bool", "object", "array" or "null".
std::string KindName(const Json& value);
std::string KindName(Json::value_t kind);

// "json: cannot unmarshal KIND into field FIELD of type TYPE".
Error TypeError(const Json& value, std::string_view field, std::string_view type);

}  // namespace glent::update::json_record

#endif  // GLENT_INTERNAL_UPDATE_JSON_RECORD_H_
