// What the doctor needs to know about its standard output.
#ifndef GLENT_CMD_GLENT_DOCTOR_TERMINAL_H_
#define GLENT_CMD_GLENT_DOCTOR_TERMINAL_H_

namespace glent::doctor {

// Puts standard output in the state the report needs (binary, UTF-8) and
// tells whether it is a terminal that shows ANSI colours. On Windows the
// console's output code page and mode belong to the console, not to this
// process: they outlast it and would change what the next program in the
// same window shows. What this changes is put back by RestoreStdout, which
// PrepareStdout arranges to run on every way out it can see: the return from
// main, exit(), and Ctrl+C, Ctrl+Break or the console window closing. Only
// a process killed from outside leaves the console as it was set.
bool PrepareStdout(bool want_colour);

// Puts back the console's output code page and mode as PrepareStdout found
// them; nothing when it changed nothing. Any number of calls, any thread.
void RestoreStdout();

}  // namespace glent::doctor

#endif  // GLENT_CMD_GLENT_DOCTOR_TERMINAL_H_
