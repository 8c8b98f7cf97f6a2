// The device's hardware UUID, as the local osquery daemon reports it
// (column "uuid" of its table system_info).
#ifndef GLENT_INTERNAL_HELPERS_HARDWARE_UUID_H_
#define GLENT_INTERNAL_HELPERS_HARDWARE_UUID_H_

#include <string>

#include "base/error.h"

namespace glent::helpers {

// Runs the daemon from the install folder once, through the launch guard,
// as a one-shot shell that answers one query in JSON, and returns the
// "uuid" member of the single row it prints, unchanged (the empty text when
// the row has no such member). `use_database` points the daemon at the
// agent's database instead of disabling it. The run is bounded by 10
// seconds; the daemon is killed when they pass, and no process is left
// behind when this returns. Errors:
//   "unable to execute interactive osquery: CAUSE"  refused, missing, failed, killed
//   "could not parse JSON: CAUSE"                   not an array of objects of strings
//   "invalid result set"                            no row, or more than one
Result<std::string> GetHardwareUUID(bool use_database);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_HARDWARE_UUID_H_
