// Report lines of the installation health checkups: the four printers in
// their plain and decorated forms, the settings that select the form, the
// masked display of credentials, and a Logger that prints into the report.
//
// Printers write to the report writer (standard output unless the runner
// set another), one write per call, with no buffering and no lock: the
// checkups run one at a time on one thread.
#ifndef GLENT_INTERNAL_CLI_REPORT_H_
#define GLENT_INTERNAL_CLI_REPORT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/helpers/logger.h"

namespace glent::cli {

// A terminal-colour facility: each operation returns the text as it prints
// in that foreground colour.
class Colorizer {
 public:
  virtual ~Colorizer() = default;
  virtual std::string Red(std::string_view text) const = 0;
  virtual std::string Yellow(std::string_view text) const = 0;
  virtual std::string Cyan(std::string_view text) const = 0;
};

// ANSI escape sequences (31 red, 33 yellow, 36 cyan, then a reset).
std::shared_ptr<const Colorizer> AnsiColorizer();
// Returns every text unchanged.
std::shared_ptr<const Colorizer> PlainColorizer();

// The two package settings, set by the runner before it runs checkups.
// PrettyOutput selects the decorated form (false at start); the colorizer is
// used only by that form (none at start, which prints without colour).
void SetPrettyOutput(bool pretty);
bool PrettyOutput();
void SetColorizer(std::shared_ptr<const Colorizer> colorizer);

// Where report lines go: each call gets one whole line, line feed included.
// The default writes to standard output and flushes at once. Returns the
// writer that was in force.
using ReportWriter = std::function<void(std::string_view)>;
ReportWriter SetReportWriter(ReportWriter writer);

// The printers (see the table of forms in report.cpp). Whatever does not
// print is escaped (base/printable.h): in messages all but line feeds, in
// keys and values everything.
void checkupError(std::string_view message);
void checkupWarning(std::string_view message);
void checkupHealthy(std::string_view message);
void checkupKeyValue(std::string_view key, std::string_view value);

// A credential as the report shows it: empty stays empty; otherwise every
// character but the last four becomes "*", and four characters or fewer
// become asterisks only. Characters are UTF-8 code points (a byte that
// starts no valid sequence counts as one character).
std::string maskSecret(std::string_view secret);

// A Logger whose Error and ErrorString print the error's or the message's
// text as an error line; key-value pairs are dropped and Log prints nothing.
helpers::Logger& checkupLogger();

}  // namespace glent::cli

#endif  // GLENT_INTERNAL_CLI_REPORT_H_
