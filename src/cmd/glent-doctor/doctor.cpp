/*
 * Runs each checkup of `table` in order and sends its outcome through `out`, returning 0 only when
 * every check passed and 1 otherwise. For kJson, the report writer is swapped for a capture buffer
 * around each Check call. The captured text is then split into lines and packed, with the title,
 * pass flag and hint, into one JSON record per checkup. For kPlain and kPretty, the title, the
 * check's own output, an optional hint and a blank line go straight out.
 */
#include "doctor.h"

#include <nlohmann/json.hpp>
#include <string>

#include "internal/cli/report.h"

namespace glent::doctor {

int RunDoctor(const std::vector<cli::Checkup>& table, Format format,
              void (*out)(std::string_view)) {
  cli::SetPrettyOutput(format == Format::kPretty);
  bool all_passed = true;
  for (const cli::Checkup& checkup : table) {
    if (format == Format::kJson) {
      // The check's lines are collected in their plain form.
      std::string captured;
      cli::ReportWriter previous =
          cli::SetReportWriter([&captured](std::string_view text) { captured.append(text); });
      const cli::CheckResult result = checkup.Check();
      // The previous writer is put back before anything else, so later checkups and the plain
      // paths write where they did before.
      cli::SetReportWriter(std::move(previous));
      nlohmann::json lines = nlohmann::json::array();
      // Splits on '\n' with no empty trailing element: "a\nb\n" gives ["a","b"]; an empty capture
      // gives [].
      for (std::size_t start = 0; start < captured.size();) {
        std::size_t end = captured.find('\n', start);
        if (end == std::string::npos) end = captured.size();
        lines.push_back(captured.substr(start, end - start));
        start = end + 1;
      }
      nlohmann::json record = {
          {"title", checkup.Title}, {"passed", result.passed}, {"lines", lines}};
      if (!result.passed) record["hint"] = result.hint;
      // Compact dump; invalid UTF-8 in the lines is replaced instead of making dump throw.
      out(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
      all_passed = all_passed && result.passed;
      continue;
    }
    out(checkup.Title + "\n");
    const cli::CheckResult result = checkup.Check();
    if (!result.passed) out("Hint: " + result.hint + "\n");
    out("\n");
    all_passed = all_passed && result.passed;
  }
  return all_passed ? 0 : 1;
}

}  // namespace glent::doctor
