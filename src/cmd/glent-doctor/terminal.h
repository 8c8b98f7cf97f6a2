// What the doctor needs to know about its standard output.
#ifndef GLENT_CMD_GLENT_DOCTOR_TERMINAL_H_
#define GLENT_CMD_GLENT_DOCTOR_TERMINAL_H_

namespace glent::doctor {

// Puts standard output in the state the report needs (binary, UTF-8) and
// tells whether it is a terminal that shows ANSI colours.
bool PrepareStdout(bool want_colour);

}  // namespace glent::doctor

#endif  // GLENT_CMD_GLENT_DOCTOR_TERMINAL_H_
