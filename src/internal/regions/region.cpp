/*
 * Maps each Region value to its text and subdomain prefix, parses a text into a Region by exact
 * match, and decodes a JSON value by parsing it with nlohmann::json and passing its text to
 * FromString. operator<< prints the text in double quotes.
 */
#include "internal/regions/region.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>

namespace glent::regions {

std::string_view Region::String() const {
  switch (value_) {
    case Value::kNone:
      return "";
    case Value::kUs:
      return "us";
    case Value::kEu:
      return "eu";
    case Value::kAus:
      return "aus";
  }
  // This is reached only if value_ holds something outside the four enumerators.
  return "";
}

std::string_view Region::SubdomainPrefix() const {
  switch (value_) {
    case Value::kEu:
      return "eu.";
    case Value::kAus:
      return "aus.";
    case Value::kNone:
    case Value::kUs:
      break;
  }
  return "";
}

Result<Region> FromString(std::string_view text) {
  if (text.empty()) return Region(Region::Value::kNone);
  if (text == "us") return Region(Region::Value::kUs);
  if (text == "eu") return Region(Region::Value::kEu);
  if (text == "aus") return Region(Region::Value::kAus);
  std::string message("invalid region: ");
  message.append(text);  // unquoted, as received
  return Fail(std::move(message), ErrorKind::kInvalidArgument);
}

Status Region::UnmarshalJSON(std::string_view raw) {
  nlohmann::json value;
  try {
    // A syntax error, empty input included, returns the library's message and leaves the region
    // unchanged.
    value = nlohmann::json::parse(raw);
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }

  std::string text;
  if (value.is_string()) {
    text = value.get_ref<const std::string&>();
  } else if (!value.is_null()) {
    return Fail(
        StrFormat("json: cannot unmarshal %s into a value of type Region", value.type_name()),
        ErrorKind::kInvalidArgument);
  }

  Result<Region> region = FromString(text);
  *this = region.value_or(Region());
  if (!region) return Fail(std::move(region.error()));
  return {};
}

std::ostream& operator<<(std::ostream& out, const Region& region) {
  // The empty region prints as two quotes, "", so it stays visible in test output.
  return out << '"' << region.String() << '"';
}

}  // namespace glent::regions
