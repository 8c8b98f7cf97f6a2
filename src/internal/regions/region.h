// The data region of an agent: which of the agent API's regional hosts holds
// its account. A Region always holds one of "", "us", "eu" or "aus"; every
// way in (FromString, UnmarshalJSON) checks that.
#ifndef GLENT_INTERNAL_REGIONS_REGION_H_
#define GLENT_INTERNAL_REGIONS_REGION_H_

#include <iosfwd>
#include <string_view>

#include "base/error.h"

namespace glent::regions {

class Region {
 public:
  // The empty region: none configured, served by the default host.
  constexpr Region() = default;

  // "", "us", "eu" or "aus".
  std::string_view String() const;
  bool empty() const { return value_ == Value::kNone; }

  // "eu." for "eu", "aus." for "aus", "" for "us" and the empty region.
  std::string_view SubdomainPrefix() const;

  // Decodes the raw JSON text of one value into this region. A text goes
  // through FromString and is stored even when that fails (the region then
  // becomes empty, and FromString's error is returned); null counts as the
  // empty text. Any other kind of value returns a type error and leaves the
  // region as it was. A JSON reader that gets an error here stops decoding
  // the enclosing record.
  Status UnmarshalJSON(std::string_view raw);

  friend bool operator==(const Region&, const Region&) = default;

 private:
  enum class Value : unsigned char { kNone, kUs, kEu, kAus };
  constexpr explicit Region(Value value) : value_(value) {}
  friend Result<Region> FromString(std::string_view text);

  Value value_ = Value::kNone;
};

// The text as a Region when it is one of the four valid ones, compared
// exactly (no case folding, no trimming); otherwise the error
// "invalid region: <text>".
Result<Region> FromString(std::string_view text);

std::ostream& operator<<(std::ostream& out, const Region& region);

}  // namespace glent::regions

#endif  // GLENT_INTERNAL_REGIONS_REGION_H_
