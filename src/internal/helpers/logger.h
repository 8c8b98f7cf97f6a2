// The library's logging interface and its JSON-lines implementation.
//
// Library operations that log take a Logger from their caller. Callers pass a
// flat list that alternates keys and values:
//
//   logger.Log("msg", "Reading config file");
//   logger.Log({"msg", "Reading config file"});
//   logger.ErrorString(StrFormat("%s not found", path), "dir", path, "err", err);
//   logger.Error(err);
//
// Every line also carries the position of the calling statement ("caller"),
// captured where the call is written; see LogKey, LoggedError, LoggedMessage.
#ifndef GLENT_INTERNAL_HELPERS_LOGGER_H_
#define GLENT_INTERNAL_HELPERS_LOGGER_H_

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace glent::helpers {

// One element of a key/value list: a text, an integer, a boolean, an error
// (kept as its message) or null (also for an absent error).
class LogValue {
 public:
  LogValue() = default;
  LogValue(std::nullptr_t) {}
  LogValue(std::nullopt_t) {}
  LogValue(const char* text) {
    if (text != nullptr) value_ = std::string(text);
  }
  LogValue(std::string_view text) : value_(std::string(text)) {}
  LogValue(const std::string& text) : value_(text) {}
  LogValue(std::string&& text) : value_(std::move(text)) {}
  LogValue(bool b) : value_(b) {}
  // A pointer would otherwise quietly log as a boolean.
  template <typename T>
    requires(!std::same_as<std::remove_cv_t<T>, char>)
  LogValue(T*) = delete;
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  LogValue(T n) {
    if constexpr (std::is_signed_v<T>) {
      value_ = static_cast<std::int64_t>(n);
    } else {
      value_ = static_cast<std::uint64_t>(n);
    }
  }
  LogValue(const Error& error) : value_(error.message()) {}
  LogValue(const std::optional<Error>& error) {
    if (error) value_ = error->message();
  }

  bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  // The text of a text value; empty for the other kinds.
  std::string_view text() const;

  // The default text form: texts unchanged, integers in decimal, booleans
  // as true or false, an error as its message, null as "null".
  std::string ToText() const;
  // Appends the value as JSON (see AppendJsonString for texts).
  void AppendJson(std::string& out) const;

 private:
  std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t> value_;
};

// The first element of a Log list. Constructing it records where the call
// was written, which lets Log take a plain variadic list (a defaulted
// source_location cannot follow a parameter pack).
struct LogKey {
  template <typename T>
    requires std::constructible_from<LogValue, T>
  LogKey(T&& key, std::source_location location = std::source_location::current())
      : value(std::forward<T>(key)), where(location) {}
  LogValue value;
  std::source_location where;
};

// The error argument of Logger::Error, with the position of the call.
struct LoggedError {
  LoggedError(const Error& error, std::source_location location = std::source_location::current())
      : value(error), where(location) {}
  LoggedError(const std::optional<Error>& error,
              std::source_location location = std::source_location::current())
      : value(error), where(location) {}
  LoggedError(std::nullptr_t, std::source_location location = std::source_location::current())
      : where(location) {}
  LoggedError(std::nullopt_t, std::source_location location = std::source_location::current())
      : where(location) {}
  LogValue value;
  std::source_location where;
};

// The message argument of Logger::ErrorString, with the position of the call.
struct LoggedMessage {
  template <typename T>
    requires std::convertible_to<T, std::string_view>
  LoggedMessage(T&& message, std::source_location location = std::source_location::current())
      : text(std::string_view(message)), where(location) {}
  std::string text;
  std::source_location where;
};

template <typename... T>
concept LogValues = (std::constructible_from<LogValue, T> && ...);

class Logger {
 public:
  virtual ~Logger() = default;

  // Logs the pairs. Keys are normally texts; an odd list gets the value
  // "(MISSING)" for its last key.
  void Log(std::source_location where = std::source_location::current()) { LogAt({}, where); }
  void Log(std::initializer_list<LogValue> keyvals,
           std::source_location where = std::source_location::current()) {
    LogAt(std::span(keyvals.begin(), keyvals.size()), where);
  }
  template <typename... Rest>
    requires LogValues<Rest...>
  void Log(LogKey first, Rest&&... rest) {
    const std::array<LogValue, 1 + sizeof...(Rest)> keyvals{std::move(first.value),
                                                            LogValue(std::forward<Rest>(rest))...};
    LogAt(keyvals, first.where);
  }

  // Logs the pairs followed by "error" and the error (null when absent).
  void Error(LoggedError error, std::initializer_list<LogValue> keyvals) {
    ErrorAt(error.value, std::span(keyvals.begin(), keyvals.size()), error.where);
  }
  template <typename... Rest>
    requires LogValues<Rest...>
  void Error(LoggedError error, Rest&&... rest) {
    const std::array<LogValue, sizeof...(Rest)> keyvals{LogValue(std::forward<Rest>(rest))...};
    ErrorAt(error.value, keyvals, error.where);
  }

  // Logs the pairs followed by "error" and the message.
  void ErrorString(LoggedMessage message, std::initializer_list<LogValue> keyvals) {
    ErrorStringAt(message.text, std::span(keyvals.begin(), keyvals.size()), message.where);
  }
  template <typename... Rest>
    requires LogValues<Rest...>
  void ErrorString(LoggedMessage message, Rest&&... rest) {
    const std::array<LogValue, sizeof...(Rest)> keyvals{LogValue(std::forward<Rest>(rest))...};
    ErrorStringAt(message.text, keyvals, message.where);
  }

  // What implementations provide. `where` is the calling statement; a
  // logger that forwards to another passes it on unchanged. (Inside a class
  // derived from Logger the member Error hides the type: write glent::Error.)
  virtual void LogAt(std::span<const LogValue> keyvals, const std::source_location& where) = 0;
  virtual void ErrorAt(const LogValue& error, std::span<const LogValue> keyvals,
                       const std::source_location& where) = 0;
  virtual void ErrorStringAt(std::string_view message, std::span<const LogValue> keyvals,
                             const std::source_location& where) = 0;
};

// A logger that writes one JSON object per line to standard error, with
// "proc" set to `name`.
std::shared_ptr<Logger> NewLogger(std::string_view name);
// A logger named "discard" that accepts every call and writes nothing.
std::shared_ptr<Logger> NewDiscardLogger();

// Where a logger's lines go. Each line arrives in one Write call, line feed
// included; a failed write is the destination's to ignore.
class LogDestination {
 public:
  virtual ~LogDestination() = default;
  virtual void Write(std::string_view line) = 0;
};

// The process's standard error, written without any translation (no CR is
// added on Windows); each line is one system write.
std::shared_ptr<LogDestination> StandardErrorDestination();

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_LOGGER_H_
