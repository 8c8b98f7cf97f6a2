// Decoding a small flat JSON record: the configuration file and the answers
// of the agent API ("/target", "/doctor"). Every such decoder goes through
// this one reader, so they agree on what they accept; each keeps only its
// table of fields.
//
// The rules:
// - The input is at most kMaxBytes bytes holding exactly one JSON value,
//   optionally surrounded by white space. Anything else fails before any
//   field changes: nothing, a syntax error, a second value, a leading
//   byte-order mark, a NUL byte anywhere (the JSON reader would take it for
//   the end of the input and ignore what follows), nesting deeper than
//   kMaxDepth levels.
// - A syntax error reads "json: syntax error at byte N: WHAT", N the offset
//   where reading stopped and WHAT the reader's description of the fault; it
//   never quotes the input, so a file cut inside a secret's value cannot put
//   a part of the secret into a log.
// - A number beyond the range of a double (1e400) is valid JSON: it is
//   ignored in a member that no field reads, and is a value of the wrong
//   kind for any field, named as written.
// - Top-level null changes nothing; Decode says so by returning false. Any
//   other value that is not an object fails with "json: cannot unmarshal
//   KIND into a value of type RECORD" and changes nothing.
// - Members are applied in the order written, duplicates included, so the
//   last one wins. A member goes to the field whose key equals its own, else
//   to the field whose key equals it with letter case ignored (simple case
//   folding); a member that matches no field is ignored.
// - null leaves a field alone.
// - A value of the wrong kind leaves its field alone; decoding goes on and
//   then fails with the first such error, "json: cannot unmarshal KIND into
//   field RECORD.KEY of type TYPE" (KIND followed by the number as written
//   when it is a number).
// - A region field is decoded by the region's own JSON decoding (null is the
//   empty region there), whose error stops decoding at once: later members
//   are not applied, earlier ones keep their values.
#ifndef GLENT_INTERNAL_HELPERS_JSON_RECORD_H_
#define GLENT_INTERNAL_HELPERS_JSON_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "internal/regions/region.h"

namespace glent::helpers::json_record {

// The largest input decoded: the records are a few hundred bytes, and the
// configuration file's own size limit is the same.
inline constexpr std::size_t kMaxBytes = 1000000;

// The deepest nesting accepted. The records are flat; nested values are
// only skipped, so this bounds nothing but the reader's own bookkeeping.
inline constexpr std::size_t kMaxDepth = 64;

// Where a field's value goes; its type chooses the rule: a JSON boolean, a
// JSON text, a whole number within the signed 64-bit range, or a region.
using Place = std::variant<bool*, std::string*, std::int64_t*, regions::Region*>;

struct Field {
  std::string_view key;  // the member's key as the record writes it
  Place place;
};

// Decodes `bytes` into the places of `fields` by the rules above. `record`
// names the record in type errors. Returns true when the input held an
// object and false when it was null. On an error each place keeps what was
// decoded before it.
Result<bool> Decode(std::string_view bytes, std::string_view record,
                    std::span<const Field> fields);

}  // namespace glent::helpers::json_record

#endif  // GLENT_INTERNAL_HELPERS_JSON_RECORD_H_
