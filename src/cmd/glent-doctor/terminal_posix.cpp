#include <unistd.h>

#include "terminal.h"

namespace glent::doctor {

// A terminal's state is the terminal's business here: nothing is changed.
bool PrepareStdout(bool want_colour) { return want_colour && isatty(STDOUT_FILENO) == 1; }

void RestoreStdout() {}

}  // namespace glent::doctor
