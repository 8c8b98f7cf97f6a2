// The DevTools protocol messages the window driver reads and writes, and
// the rule that turns a page's reply into a value or an error. Raw JSON
// members are kept as JSON text; an empty text stands for a missing member.
// Decoding follows the protocol's loose typing: a member of the wrong type
// is a decode error, but the members decoded before and after it are kept.
#ifndef GLENT_APPWINDOW_DEVTOOLS_MESSAGES_H_
#define GLENT_APPWINDOW_DEVTOOLS_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::appwindow {

// Any message read from the socket.
struct msg {
  std::int64_t ID = 0;
  std::string Result;  // raw JSON
  std::string Error;   // raw JSON
  std::string Method;
  std::string Params;  // raw JSON
};

// A page's own message, carried inside "Target.receivedMessageFromTarget".
struct targetMessage {
  std::int64_t ID = 0;
  std::string Method;
  std::string ErrorMessage;   // "error"."message"
  std::string ResultRaw;      // the whole "result" member, raw JSON
  std::string ResultType;     // "result"."result"."type"
  std::string ResultSubtype;  // "result"."result"."subtype"
  std::string ResultDescription;
  std::string ResultValue;     // "result"."result"."value", raw JSON
  std::string ExceptionValue;  // "result"."exceptionDetails"."exception"."value", raw JSON
};

// The outcome handed to a waiting sender: exactly one of the two is used.
struct result {
  std::string Value;  // raw JSON; empty when the reply carries none
  std::optional<glent::Error> Err;
};

struct Bounds {
  std::int64_t Left = 0;
  std::int64_t Top = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::string WindowState;
};

struct windowTargetMessage {
  std::int64_t WindowID = 0;
  Bounds bounds;
};

// Decodes one socket message. Fails on text that is not a JSON object or a
// member of the wrong type (what decoded is still in `out`).
Status DecodeMsg(std::string_view text, msg& out);
// Decodes a page message best-effort: what fits is filled in, the rest stays
// empty. Never fails.
targetMessage DecodeTargetMessage(std::string_view text);
// The sender's result for a page reply, by the first rule that applies: the
// error's message; the exception's value as text; an "object" of subtype
// "error" gives its description as the error; a typed result gives its
// value; otherwise the whole "result" member.
result ReplyResult(const targetMessage& message);

// Members of event params and replies; each returns empty texts for what
// is missing and fails on malformed JSON or a wrong type.
Result<std::string> DecodeString(std::string_view json, std::string_view key);
// "targetInfo": {"type", "targetId"}.
Status DecodeTargetInfo(std::string_view json, std::string& type, std::string& target_id);
Result<windowTargetMessage> DecodeWindowTarget(std::string_view json);

// The page command and its carrier. `params_json` is a JSON object or empty
// (sent as null); anything else fails to encode.
Result<std::string> EncodeCarrier(std::int64_t id, std::string_view method,
                                  std::string_view params_json, std::string_view session);

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_DEVTOOLS_MESSAGES_H_
