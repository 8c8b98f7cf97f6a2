// Collects the report lines that checkups print, for the tests.
#ifndef GLENT_INTERNAL_CLI_TESTS_REPORT_CAPTURE_H_
#define GLENT_INTERNAL_CLI_TESTS_REPORT_CAPTURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/report.h"

namespace glent::cli::testing {

class ReportCapture {
 public:
  ReportCapture() {
    // The installed writer keeps a pointer to this object and appends each write to text_,
    // counting the writes as it goes.
    previous_ = SetReportWriter([this](std::string_view text) {
      text_.append(text);
      ++writes_;
    });
  }
  ~ReportCapture() {
    SetReportWriter(std::move(previous_));
    // The output mode and colorizer are reset as well, so a test that changed them does not leak
    // decorated output into the next one.
    SetPrettyOutput(false);
    SetColorizer(nullptr);
  }
  // A copy's destructor would restore the writer a second time, while the installed lambda still
  // points at the original object.
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  const std::string& text() const { return text_; }
  int writes() const { return writes_; }
  // Splits on line feeds, and a trailing one adds no empty line: "a\nb\n" gives {"a", "b"}, while
  // "a\n\nb" keeps the empty middle line.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text_.size();) {
      std::size_t end = text_.find('\n', start);
      if (end == std::string::npos) end = text_.size();
      lines.push_back(text_.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  void Clear() { text_.clear(); }

 private:
  ReportWriter previous_;
  std::string text_;
  int writes_ = 0;
};

}  // namespace glent::cli::testing

#endif  // GLENT_INTERNAL_CLI_TESTS_REPORT_CAPTURE_H_
