#include <unistd.h>

#include "terminal.h"

namespace glent::doctor {

bool PrepareStdout(bool want_colour) { return want_colour && isatty(STDOUT_FILENO) == 1; }

}  // namespace glent::doctor
