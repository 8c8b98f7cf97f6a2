// enrollui on an interrupt: Ctrl+C, Ctrl+Break, a closed console window, a
// logoff or a shutdown on Windows; SIGINT, SIGTERM or SIGHUP on the host.
// The installation runs enrollui in a console, so these are ordinary
// events, and the browser and its profile must not outlive the program
// then either.
#ifndef GLENT_CMD_ENROLLUI_INTERRUPT_H_
#define GLENT_CMD_ENROLLUI_INTERRUPT_H_

#include "base/error.h"

namespace glent::enrollui {

using CleanUp = void (*)();

// From now on an interrupt runs `clean_up` once, on a thread of its own
// (never inside a signal handler), and then ends the program as the
// interrupt would have: on the host by the same signal with its default
// action (a shell shows 128 + the signal's number, 130 for SIGINT), on
// Windows with STATUS_CONTROL_C_EXIT (0xC000013A), as Ctrl+C does to a
// program that does not handle it. Call it first thing in main: on the host
// the signals are blocked in every thread that starts after it.
Status HandleInterrupts(CleanUp clean_up);

// For a failure that an interrupt's clean-up may have caused (the browser
// ended under a start-up): when that clean-up has begun, blocks until it
// ends the program, so that the failure is not reported; otherwise returns
// at once.
void WaitIfInterrupted();

// For the end of main: when an interrupt's clean-up has begun, blocks until
// it ends the program; otherwise makes later interrupts leave the ending
// program alone (its own end has cleaned up already) and returns.
void EndUnlessInterrupted();

}  // namespace glent::enrollui

#endif  // GLENT_CMD_ENROLLUI_INTERRUPT_H_
