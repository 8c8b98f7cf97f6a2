// The doctor runner: runs the checkups in order and presents them.
#ifndef GLENT_CMD_GLENT_DOCTOR_DOCTOR_H_
#define GLENT_CMD_GLENT_DOCTOR_DOCTOR_H_

#include <string_view>
#include <vector>

#include "internal/cli/checkups.h"

namespace glent::doctor {

enum class Format {
  kPlain,   // title, the check's lines, "Hint: ..." on failure, a blank line
  kPretty,  // the same with the decorated report lines
  kJson,    // one JSON object per checkup and line: title, passed, lines, hint
};

// Runs every checkup of `table` in order, writing to `out` (one call per
// piece of text). Returns 0 when all passed, 1 otherwise. kPretty expects
// the caller to have installed a Colorizer.
int RunDoctor(const std::vector<cli::Checkup>& table, Format format, void (*out)(std::string_view));

}  // namespace glent::doctor

#endif  // GLENT_CMD_GLENT_DOCTOR_DOCTOR_H_
