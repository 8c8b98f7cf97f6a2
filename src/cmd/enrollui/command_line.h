// enrollui's command line: the usage text, read with docopt.cpp, and the
// outputs of help, version and command-line errors as the user sees them.
#ifndef GLENT_CMD_ENROLLUI_COMMAND_LINE_H_
#define GLENT_CMD_ENROLLUI_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace glent::enrollui {

// The whole usage text, shown by help.
inline constexpr std::string_view kUsage =
    "enrollui [command]\n"
    "enrollui is an executable to kick off the agent registration flow by opening the browser.\n"
    "\n"
    "Usage:\n"
    "  enrollui --skip=<skip_string>";

// Its usage section, shown on command-line errors.
inline constexpr std::string_view kUsageSection = "Usage:\n  enrollui --skip=<skip_string>";

// The command line ends the program: what goes to standard output and to
// standard error, and the exit status.
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// The command line matched the usage.
struct ParsedArgs {
  // The text value of --skip; nullopt when the parser gave it no text.
  std::optional<std::string> skip;
};

// Reads `args` (the arguments after the program name) against `usage`.
// For enrollui's own usage text (kUsage), the command line the agent's
// installer gives, a lone "--skip=VALUE" with a non-empty value, is read by
// ReadLoneSkip; everything else goes through docopt.cpp.
// Help ("-h", "--help") and version ("--version") are honoured before the
// arguments are matched against the usage, help first: the usage text or
// `version`, each with a line feed, on standard output, status 0. A
// malformed argument gives its reason, a line feed, the usage section and a
// line feed on standard error; any other mismatch the usage section and a
// line feed; both status 1. The error side is an error in `usage` itself
// (or the parser failing in another way), which no user input causes.
Result<std::variant<ParsedArgs, ParseExit>> ParseArgs(std::string_view usage,
                                                      std::string_view version,
                                                      const std::vector<std::string>& args);

// The command line read by docopt.cpp alone, as ParseArgs describes it.
// docopt.cpp builds its parser from the usage text on every call, compiling
// regular expressions on the way (about 0.8 ms, most of a run that ends at
// once).
Result<std::variant<ParsedArgs, ParseExit>> ParseArgsWithDocopt(
    std::string_view usage, std::string_view version, const std::vector<std::string>& args);

// The --skip value when `args` is exactly one argument "--skip=VALUE" with a
// non-empty VALUE (holding no NUL), read without docopt.cpp; nullopt for any
// other command line. For kUsage docopt.cpp gives the same value for such a
// command line: a "--" argument holding "=" is the option named before the
// first "=" with the rest as its value (the value may itself start with "-"
// or hold "="), "--skip" is the usage's own option (so no abbreviation is
// involved), and with no other argument there is no help, version, repeat or
// stray word to report.
std::optional<ParsedArgs> ReadLoneSkip(const std::vector<std::string>& args);

// The usage section of a usage text: the line holding "usage:" (any case)
// and the indented lines after it.
std::string UsageSection(std::string_view usage);

}  // namespace glent::enrollui

#endif  // GLENT_CMD_ENROLLUI_COMMAND_LINE_H_
