// The steps of a window's start-up as they end, for the window benchmark,
// which prints where New's time goes (the DevTools line, the connection,
// the page target, the attach, each start-up command's reply, the window
// id) beside a minimal client that takes the same steps. Nothing listens by
// default; a step then costs one atomic load.
#ifndef GLENT_APPWINDOW_STARTUP_PHASES_H_
#define GLENT_APPWINDOW_STARTUP_PHASES_H_

#include <string_view>

namespace glent::appwindow {

// Called on the starting thread at the end of each step with its name.
// It must return quickly and must not call into the window driver.
using StartupPhaseListener = void (*)(std::string_view phase);

// Sets the listener for every later start-up (nullptr: none).
void SetStartupPhaseListener(StartupPhaseListener listener);

// Tells the listener, if there is one, that `phase` has ended.
void MarkStartupPhase(std::string_view phase);

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_STARTUP_PHASES_H_
