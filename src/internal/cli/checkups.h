// The installation health checkups, in the order a runner shows them.
#ifndef GLENT_INTERNAL_CLI_CHECKUPS_H_
#define GLENT_INTERNAL_CLI_CHECKUPS_H_

#include <functional>
#include <string>
#include <vector>

namespace glent::cli {

// What a check returns: passed, and when it did not, one remedy sentence.
// A check prints its own findings as report lines (report.h) while it runs,
// never its hint, and never fails towards its caller.
struct CheckResult {
  bool passed = false;
  std::string hint;
};
using CheckFunc = std::function<CheckResult()>;

struct Checkup {
  std::string Title;
  CheckFunc Check;
};

// The eight checkups, in their fixed order:
//   1 "Check platform"                  5 "Check version"
//   2 "Directory contents"              6 "Check logs"
//   3 "Check config file"               7 "Check node key"
//   4 "Check communication with Glent"  8 "Check Glent endpoint metadata"
// Made on first use: the set of expected install-folder files, then the
// "Directory contents" check over it. That check uses the set up (it
// removes each name it finds), so a second run reports only what was
// missing the first time. Not for concurrent use.
const std::vector<Checkup>& Checkups();

}  // namespace glent::cli

#endif  // GLENT_INTERNAL_CLI_CHECKUPS_H_
