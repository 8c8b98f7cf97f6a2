// Windows command lines. A Windows process receives one command-line string,
// not an argument vector; the child's C runtime (or CommandLineToArgvW)
// splits it again. These functions build that string so the child gets back
// exactly the arguments we meant. Pure text functions on UTF-8, identical on
// both builds, so the host build refuses the same commands Windows would.
#ifndef GLENT_PLATFORM_COMMAND_LINE_H_
#define GLENT_PLATFORM_COMMAND_LINE_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform {

// CreateProcessW accepts at most this many UTF-16 code units in its command
// line, the terminating NUL included.
inline constexpr std::size_t kMaxCommandLineUnits = 32767;

// One argument after the program name, quoted so the splitting rules give it
// back unchanged: an argument that is empty or holds a space, tab, newline,
// vertical tab or double quote is wrapped in double quotes; inside them a
// double quote is escaped with a backslash and the backslashes right before
// a double quote (or before the closing quote) are doubled. Other
// backslashes stand for themselves. Any other argument is returned as is.
std::string QuoteArgument(std::string_view arg);

// The program name is split by a simpler rule (everything up to the next
// double quote when it starts with one, else up to the first blank), with no
// backslash escapes: it is wrapped in quotes when empty or when it holds a
// space or tab, and it cannot hold a double quote at all.
Result<std::string> QuoteProgramName(std::string_view program);

// The whole command line: the quoted program name, then each quoted argument,
// separated by single spaces. Refuses (kInvalidArgument) what cannot be
// represented instead of passing something else: a NUL character, text that
// is not strictly UTF-8 (base/utf8.h), a double quote in the program name, and a line longer than
// kMaxCommandLineUnits - 1 UTF-16 units.
Result<std::string> BuildCommandLine(std::string_view program, std::span<const std::string> args);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_COMMAND_LINE_H_
