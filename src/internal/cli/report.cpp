// The report-line printers:
//
//   printer          plain form                  decorated form
//   checkupError     "ERROR: " message           message, in red
//   checkupWarning   "WARNING: " message         "\u26A0\uFE0F  " message, in yellow
//   checkupHealthy   "SUCCESS: " message         "\u2705  " message, in cyan
//   checkupKeyValue  "INFO: " key ": " value     "    " key ": " value, no colour
//
// Each writes its text and one line feed. In the decorated forms the prefix
// and the message are joined first and the whole text is coloured. An empty
// value of a key-value line shows as "[none]".
//
// Messages and values quote what servers, files and other programs sent: a
// terminal would act on their control bytes (ESC[1A ESC[2K erases the line
// before, and the next can fake a passing check). So every message goes out
// through PrintableLines (its own line feeds stay: some messages are several
// lines by design, and their callers pass outside values through Printable)
// and every key and value of a key-value line through Printable.
#include "internal/cli/report.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/printable.h"

namespace glent::cli {
namespace {

class Ansi final : public Colorizer {
 public:
  std::string Red(std::string_view text) const override { return Wrap("31", text); }
  std::string Yellow(std::string_view text) const override { return Wrap("33", text); }
  std::string Cyan(std::string_view text) const override { return Wrap("36", text); }

 private:
  static std::string Wrap(std::string_view code, std::string_view text) {
    std::string out = "\x1b[";
    out.append(code).append("m").append(text).append("\x1b[0m");
    return out;
  }
};

class Plain final : public Colorizer {
 public:
  std::string Red(std::string_view text) const override { return std::string(text); }
  std::string Yellow(std::string_view text) const override { return std::string(text); }
  std::string Cyan(std::string_view text) const override { return std::string(text); }
};

void WriteToStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

struct Settings {
  bool pretty = false;
  std::shared_ptr<const Colorizer> colorizer;
  ReportWriter writer = WriteToStdout;
};

Settings& State() {
  static Settings settings;
  return settings;
}

void Emit(std::string text) {
  text.push_back('\n');
  State().writer(text);
}

const Colorizer& Colors() {
  static const Plain plain;
  const auto& colorizer = State().colorizer;
  return colorizer ? *colorizer : plain;
}

constexpr std::string_view kWarningPrefix = "\u26A0\uFE0F  ";  // 8 bytes
constexpr std::string_view kHealthyPrefix = "\u2705  ";        // 5 bytes

class CheckupLogger final : public helpers::Logger {
 public:
  void LogAt(std::span<const helpers::LogValue>, const std::source_location&) override {}
  void ErrorAt(const helpers::LogValue& error, std::span<const helpers::LogValue>,
               const std::source_location&) override {
    checkupError(error.ToText());
  }
  void ErrorStringAt(std::string_view message, std::span<const helpers::LogValue>,
                     const std::source_location&) override {
    checkupError(message);
  }
};

// Length of the UTF-8 sequence at the start of `text`, or 1 for a byte that
// starts no valid sequence.
std::size_t CharLength(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t n = 0;
  unsigned min = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 1;
  }
  if (text.size() < n) return 1;
  unsigned cp = b0 & (0x7Fu >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  return n;
}

}  // namespace

std::shared_ptr<const Colorizer> AnsiColorizer() { return std::make_shared<Ansi>(); }
std::shared_ptr<const Colorizer> PlainColorizer() { return std::make_shared<Plain>(); }

void SetPrettyOutput(bool pretty) { State().pretty = pretty; }
bool PrettyOutput() { return State().pretty; }
void SetColorizer(std::shared_ptr<const Colorizer> colorizer) {
  State().colorizer = std::move(colorizer);
}

ReportWriter SetReportWriter(ReportWriter writer) {
  if (!writer) writer = WriteToStdout;
  return std::exchange(State().writer, std::move(writer));
}

void checkupError(std::string_view message) {
  if (PrettyOutput()) {
    Emit(Colors().Red(PrintableLines(message)));
  } else {
    Emit("ERROR: " + PrintableLines(message));
  }
}

void checkupWarning(std::string_view message) {
  if (PrettyOutput()) {
    Emit(Colors().Yellow(std::string(kWarningPrefix) + PrintableLines(message)));
  } else {
    Emit("WARNING: " + PrintableLines(message));
  }
}

void checkupHealthy(std::string_view message) {
  if (PrettyOutput()) {
    Emit(Colors().Cyan(std::string(kHealthyPrefix) + PrintableLines(message)));
  } else {
    Emit("SUCCESS: " + PrintableLines(message));
  }
}

void checkupKeyValue(std::string_view key, std::string_view value) {
  std::string line = PrettyOutput() ? "    " : "INFO: ";
  line.append(Printable(key)).append(": ").append(value.empty() ? "[none]" : Printable(value));
  Emit(std::move(line));
}

std::string maskSecret(std::string_view secret) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < secret.size(); i += CharLength(secret.substr(i))) {
    starts.push_back(i);
  }
  if (starts.size() <= 4) return std::string(starts.size(), '*');
  const std::size_t keep_from = starts[starts.size() - 4];
  return std::string(starts.size() - 4, '*') + std::string(secret.substr(keep_from));
}

helpers::Logger& checkupLogger() {
  static CheckupLogger logger;
  return logger;
}

}  // namespace glent::cli
