// The send itself, for the package and its tests.
#ifndef GLENT_INTERNAL_TELEMETRY_TELEMETRY_INTERNAL_H_
#define GLENT_INTERNAL_TELEMETRY_TELEMETRY_INTERNAL_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "internal/helpers/logger.h"
#include "internal/telemetry/telemetry.h"

namespace glent::telemetry {

// In "prod", at most one send per this long.
inline constexpr std::chrono::seconds kSendInterval{3600};

inline constexpr std::string_view kTooManyMessages =
    "attempted to send too many messages in an hour";

// Sends run on at most this many threads. One send can block for the
// osquery daemon's deadline plus the HTTP client's limits; the only sender
// in the agent reports refused launches at service start, so two keep a
// second message from waiting behind a hung first one without letting a
// flood open many connections.
inline constexpr int kSenders = 2;

// At most this many messages wait for a sender; one more is dropped, as a
// failed send would be. In "prod" the hourly limit lets one through anyway.
inline constexpr std::size_t kQueueCapacity = 32;

inline constexpr std::string_view kQueueFull = "telemetry queue full: message dropped";

// The inputs of one send. The fields move into the send, which adds the
// package's own members to them.
struct Message {
  std::shared_ptr<helpers::Logger> logger;  // may be null
  std::string severity;
  std::string message;
  std::optional<Fields> fields;  // absent: an empty set
  bool bypass = false;           // neither test nor update the hourly limit
};

// Hands the message to the sender threads and returns at once; the outcome
// is dropped. A message that finds the queue full is dropped first, without
// a look at the marker. In "prod", a message that the hourly limit would
// refuse right now is dropped here without being queued (the sender tests
// the limit again before it touches the marker, so the order test, touch,
// send holds for every message that goes out).
void sendMessage(Message message);

// Performs the send on the calling thread, in this order, stopping at the
// first failure: the hourly limit (test, then touch the marker) unless
// bypassed; the pinned client; the hardware UUID (cached once found,
// "UNKNOWN" while none); the endpoint (from the configured region, read once
// per process); the package's members; the body; the POST. Any HTTP answer
// counts as delivered.
Status blockingSendMessage(Message message);

// The body: {"data":{...}} with the members in byte order of their names,
// compact, "<", ">" and "&" written as \u003c, \u003e and \u0026. Bytes that
// are not valid UTF-8 become U+FFFD rather than failing the send.
Result<std::string> encodeBody(const Fields& data);

}  // namespace glent::telemetry

#endif  // GLENT_INTERNAL_TELEMETRY_TELEMETRY_INTERNAL_H_
