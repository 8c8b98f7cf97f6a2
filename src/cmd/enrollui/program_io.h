// The program's own arguments and its standard output and error, as UTF-8
// bytes on both systems.
#ifndef GLENT_CMD_ENROLLUI_PROGRAM_IO_H_
#define GLENT_CMD_ENROLLUI_PROGRAM_IO_H_

#include <string>
#include <string_view>
#include <vector>

namespace glent::enrollui {

// The arguments after the program name. On Windows they come from the wide
// command line (the narrow argv of the C runtime loses every character
// outside the ANSI code page), split by the system's rules.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Writes the bytes unchanged (no line-end translation); errors are dropped,
// as there is nowhere left to report them.
void WriteStdout(std::string_view bytes);
void WriteStderr(std::string_view bytes);

}  // namespace glent::enrollui

#endif  // GLENT_CMD_ENROLLUI_PROGRAM_IO_H_
