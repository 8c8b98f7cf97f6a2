// Outside text made safe to show. Error texts and report lines quote what a
// server, a file or another program sent; shown as it came, a terminal
// takes its control bytes for commands (ESC[2K ESC[1A erases the line above,
// and the next one can fake a passing check), and invisible or reordering
// code points make a line read other than it is.
#ifndef GLENT_BASE_PRINTABLE_H_
#define GLENT_BASE_PRINTABLE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace glent {

// `text` with every character that does not print as itself replaced by a
// visible escape; printable UTF-8 (accents, CJK, emoji) stays as it is:
//   tab, line feed, carriage return      \t \n \r
//   other C0 controls and DEL           \x1b, \x7f (two lower-case hex digits)
//   a byte that starts no valid UTF-8    \xff
//   C1 controls and other non-printing   \u009b, \u202e, \U000e0001
//   code points (format characters such as bidirectional overrides and
//   zero-width ones, line and paragraph separators, noncharacters)
// A backslash stays a backslash, so text that went through once comes out
// the same the second time: every layer may apply it.
std::string Printable(std::string_view text);

// The same, but line feeds stay line feeds: for a report line that is
// several lines by design and whose outside values went through Printable.
std::string PrintableLines(std::string_view text);

// `error` with Printable applied to its message and to that of every error
// it wraps; kinds and source positions stay.
Error PrintableError(const Error& error);

// True when `code_point` shows as a character of its own (or as a blank);
// false for the ones Printable escapes.
bool IsPrintableCodePoint(char32_t code_point);

}  // namespace glent

#endif  // GLENT_BASE_PRINTABLE_H_
