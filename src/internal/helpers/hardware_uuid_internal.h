// The reader of the osquery daemon's answer, for the lookup and its fuzzer.
#ifndef GLENT_INTERNAL_HELPERS_HARDWARE_UUID_INTERNAL_H_
#define GLENT_INTERNAL_HELPERS_HARDWARE_UUID_INTERNAL_H_

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace glent::helpers {

using Row = std::map<std::string, std::string>;

// The daemon's answer: an array of rows, each an object whose values are
// all strings. Anything else is an error (kInvalidArgument).
Result<std::vector<Row>> parseRows(const std::string& output);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_HARDWARE_UUID_INTERNAL_H_
