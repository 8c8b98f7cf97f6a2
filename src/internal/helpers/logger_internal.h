// The JSON-lines logger behind NewLogger and NewDiscardLogger, for this
// package and its tests.
#ifndef GLENT_INTERNAL_HELPERS_LOGGER_INTERNAL_H_
#define GLENT_INTERNAL_HELPERS_LOGGER_INTERNAL_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/helpers/logger.h"

namespace glent::helpers {

using TextMap = std::map<std::string, std::string>;

// The pairs of the list with keys and values in their default text form.
// Pairs are taken from the start while a complete pair remains (a trailing
// key is left out); a later pair with the same key text replaces the earlier.
TextMap argsToMap(std::span<const LogValue> keyvals);

// Appends `text` as a JSON string. "<", ">" and "&" stay as they are; each
// byte that is not part of valid UTF-8 becomes \ufffd; U+2028 and U+2029 are
// escaped so the line stays one line for JavaScript readers too.
void AppendJsonString(std::string& out, std::string_view text);

// RFC 3339 in UTC with up to nine fraction digits, trailing zeros (and a
// bare decimal point) removed: "2024-05-01T12:00:00.25Z".
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

// "file.cpp:42": the base name of the source file and the line.
std::string CallerText(const std::source_location& where);

// The last-error-time file of a logger named `name`: the folder of the
// program path this process was started by ("." when it names no folder),
// joined with "lastErrorTime-" and the name. Computed only; nothing in this
// system reads or writes that file.
std::string lastErrorTimePath(std::string_view name);

class loggerImpl final : public Logger {
 public:
  // The ring of recent Log calls holds this many entries.
  static constexpr std::size_t kRingSize = 15;

  loggerImpl(std::string_view name, std::shared_ptr<LogDestination> destination);

  void LogAt(std::span<const LogValue> keyvals, const std::source_location& where) override;
  void ErrorAt(const LogValue& error, std::span<const LogValue> keyvals,
               const std::source_location& where) override;
  void ErrorStringAt(std::string_view message, std::span<const LogValue> keyvals,
                     const std::source_location& where) override;

  std::int64_t circular_buffer_pos() const;
  std::vector<TextMap> circular_buffer() const;
  const std::string& last_error_time_file() const { return last_error_time_file_; }

 private:
  // Writes one line: the fixed members, then `keyvals`, then `last` (the
  // "error" pair of Error and ErrorString) when given.
  void WriteLine(std::span<const LogValue> keyvals, std::span<const LogValue> last,
                 const std::source_location& where);

  // Callers use one logger from one thread at a time, but a lock costs
  // little and keeps a careless second thread from corrupting the ring.
  mutable std::mutex ring_mu_;
  std::int64_t circular_buffer_pos_ = 0;
  std::vector<TextMap> circular_buffer_;
  const std::string last_error_time_file_;

  const std::string name_;
  // Serialises writes so lines from different threads never interleave.
  std::mutex write_mu_;
  const std::shared_ptr<LogDestination> destination_;
};

std::shared_ptr<loggerImpl> createLogger(std::string_view name,
                                         std::shared_ptr<LogDestination> destination);

// A destination that drops everything.
class DiscardDestination final : public LogDestination {
 public:
  void Write(std::string_view) override {}
};

// A destination that keeps every write, for tests.
class MemoryDestination final : public LogDestination {
 public:
  void Write(std::string_view line) override;
  std::vector<std::string> writes() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_LOGGER_INTERNAL_H_
