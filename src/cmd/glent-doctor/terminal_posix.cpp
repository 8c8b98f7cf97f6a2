#include <signal.h>
#include <unistd.h>

#include "terminal.h"

namespace glent::doctor {

// A terminal's state is the terminal's business here: nothing is changed.
// A reader that closes the pipe early (`glent-doctor | head -1`) would end
// the process with SIGPIPE, and the caller would see a signal instead of
// the exit status 2 that an output which cannot be written gives: the write
// fails with EPIPE instead.
bool PrepareStdout(bool want_colour) {
  ::signal(SIGPIPE, SIG_IGN);
  return want_colour && isatty(STDOUT_FILENO) == 1;
}

void RestoreStdout() {}

}  // namespace glent::doctor
