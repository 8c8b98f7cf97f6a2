/*
 * Builds a protected SDDL DACL giving full access to SYSTEM, Administrators and the owner.
 */
#include "internal/bundle/owner_only_file.h"

namespace glent::bundle {

std::string OwnerOnlySddl(std::string_view owner_sid) {
  return "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::string(owner_sid) + ")";
}

}  // namespace glent::bundle
