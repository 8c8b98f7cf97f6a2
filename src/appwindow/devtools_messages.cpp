/*
 * Turns DevTools socket text into the driver's structs and builds the commands it sends to a page.
 * Every decoder goes through Parse, which refuses NUL bytes and deep nesting before the JSON
 * parser runs. Members are then read with GetInt, GetString, GetRaw and GetObject, which share one
 * `ok` flag, so a wrongly typed member is reported only after every other member has been read.
 * Raw turns nested values back into compact text, so they can be stored and decoded again later.
 * EncodeCarrier does the reverse: it turns the page command into a string and wraps it in a
 * "Target.sendMessageToTarget" command with the same id.
 */
#include "appwindow/devtools_messages.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace glent::appwindow {
namespace {

using json = nlohmann::json;

// Deeper nesting than this is refused before parsing: no DevTools message
// comes near it, and writing a value back out as text recurses per level.
constexpr int kMaxDepth = 256;

// Counts brackets only outside strings, and skips the character after a backslash, so `{"a":"[["}`
// has depth 1. Stray closers can push the depth below zero; such text is not JSON, and the parser
// rejects it afterwards.
bool NestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The parsed text, or nullopt for anything that is not JSON. A NUL byte is
// never valid JSON, and the parser would take it for the end of the input.
std::optional<json> Parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!NestingWithin(text, kMaxDepth)) return std::nullopt;
  // With exceptions off and no callback, malformed text yields a discarded value instead of
  // throwing.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string Raw(const json& value) {
  // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of throwing while
  // dumping.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Member readers in the protocol's decoding: a missing member or a null
// leaves the field alone; a wrong type is an error.
bool GetInt(const json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so a value such as 9223372036854775808
    // fits in uint64 but not in int64, and is refused as a wrong type.
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = static_cast<std::int64_t>(v);
      return true;
    }
    out = it->get<std::int64_t>();
    return true;
  }
  return false;
}

bool GetString(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

void GetRaw(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // Unlike the other readers, a null member is kept as the text "null", and nothing here fails.
  if (it != object.end()) out = Raw(*it);
}

// An object member to descend into: nullptr when missing or null; a wrong
// type sets `ok` to false.
const json* GetObject(const json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    ok = false;
    return nullptr;
  }
  return &*it;
}

Error DecodeError(std::string_view what) {
  return Error(
      StrFormat("devtools: cannot decode %.*s", static_cast<int>(what.size()), what.data()));
}

}  // namespace

Status DecodeMsg(std::string_view text, msg& out) {
  std::optional<json> value = Parse(text);
  if (!value) return Fail(DecodeError("message: not JSON"));
  // A bare null is accepted and leaves `out` as it was.
  if (value->is_null()) return {};
  if (!value->is_object()) return Fail(DecodeError("message: not an object"));
  // The `&& ok` comes after each call, so a bad "id" does not stop "method" from being read.
  bool ok = GetInt(*value, "id", out.ID);
  GetRaw(*value, "result", out.Result);
  GetRaw(*value, "error", out.Error);
  ok = GetString(*value, "method", out.Method) && ok;
  GetRaw(*value, "params", out.Params);
  if (!ok) return Fail(DecodeError("message: member of the wrong type"));
  return {};
}

targetMessage DecodeTargetMessage(std::string_view text) {
  targetMessage out;
  std::optional<json> value = Parse(text);
  // Text that does not decode gives ID 0 and an empty method. Command ids start at 3 (id begins at
  // 2 and fetch_add adds one), so handOver finds no waiting sender for it.
  if (!value || !value->is_object()) return out;
  bool ok = true;
  (void)GetInt(*value, "id", out.ID);
  (void)GetString(*value, "method", out.Method);
  // The `ok` flag is never checked here: a wrongly typed "error" or "result" only leaves its
  // fields empty.
  if (const json* error = GetObject(*value, "error", ok)) {
    (void)GetString(*error, "message", out.ErrorMessage);
  }
  // Kept even when "result" is not an object, for the last rule of ReplyResult.
  GetRaw(*value, "result", out.ResultRaw);
  if (const json* res = GetObject(*value, "result", ok)) {
    if (const json* inner = GetObject(*res, "result", ok)) {
      (void)GetString(*inner, "type", out.ResultType);
      (void)GetString(*inner, "subtype", out.ResultSubtype);
      (void)GetString(*inner, "description", out.ResultDescription);
      GetRaw(*inner, "value", out.ResultValue);
    }
    if (const json* details = GetObject(*res, "exceptionDetails", ok)) {
      if (const json* exception = GetObject(*details, "exception", ok)) {
        GetRaw(*exception, "value", out.ExceptionValue);
      }
    }
  }
  return out;
}

result ReplyResult(const targetMessage& message) {
  result out;
  // The order decides the result. For example, {"result":{"result":{"type":"number","value":3}}}
  // gives Value "3", while {"result":{}} has no type and gives Value "{}".
  if (!message.ErrorMessage.empty()) {
    out.Err = Error(message.ErrorMessage);
  } else if (!message.ExceptionValue.empty()) {
    out.Err = Error(message.ExceptionValue);
  } else if (message.ResultType == "object" && message.ResultSubtype == "error") {
    out.Err = Error(message.ResultDescription);
  } else if (!message.ResultType.empty()) {
    out.Value = message.ResultValue;
  } else {
    out.Value = message.ResultRaw;
  }
  return out;
}

Result<std::string> DecodeString(std::string_view text, std::string_view key) {
  std::optional<json> value = Parse(text);
  if (!value) return Fail(DecodeError("params: not JSON"));
  std::string out;
  // A literal null has no members, so the key reads as empty.
  if (value->is_null()) return out;
  if (!value->is_object()) return Fail(DecodeError("params: not an object"));
  // The key is copied because a string_view need not end in NUL, and c_str needs one.
  if (!GetString(*value, std::string(key).c_str(), out)) {
    return Fail(DecodeError("params: member of the wrong type"));
  }
  return out;
}

Status DecodeTargetInfo(std::string_view text, std::string& type, std::string& target_id) {
  std::optional<json> value = Parse(text);
  if (!value) return Fail(DecodeError("target info: not JSON"));
  if (value->is_null()) return {};
  if (!value->is_object()) return Fail(DecodeError("target info: not an object"));
  bool ok = true;
  if (const json* info = GetObject(*value, "targetInfo", ok)) {
    ok = GetString(*info, "type", type) && ok;
    ok = GetString(*info, "targetId", target_id) && ok;
  }
  if (!ok) return Fail(DecodeError("target info: member of the wrong type"));
  return {};
}

Result<windowTargetMessage> DecodeWindowTarget(std::string_view text) {
  windowTargetMessage out;
  std::optional<json> value = Parse(text);
  if (!value) return Fail(DecodeError("window: not JSON"));
  if (value->is_null()) return out;
  if (!value->is_object()) return Fail(DecodeError("window: not an object"));
  // A "bounds" member that is present but not an object also clears `ok` through GetObject.
  bool ok = GetInt(*value, "windowId", out.WindowID);
  if (const json* bounds = GetObject(*value, "bounds", ok)) {
    ok = GetInt(*bounds, "left", out.bounds.Left) && ok;
    ok = GetInt(*bounds, "top", out.bounds.Top) && ok;
    ok = GetInt(*bounds, "width", out.bounds.Width) && ok;
    ok = GetInt(*bounds, "height", out.bounds.Height) && ok;
    ok = GetString(*bounds, "windowState", out.bounds.WindowState) && ok;
  }
  if (!ok) return Fail(DecodeError("window: member of the wrong type"));
  return out;
}

Result<std::string> EncodeCarrier(std::int64_t id, std::string_view method,
                                  std::string_view params_json, std::string_view session) {
  json command = json::object();
  command["id"] = id;
  command["method"] = std::string(method);
  if (params_json.empty()) {
    // Empty parameters are sent as JSON null, not as an empty object.
    command["params"] = nullptr;
  } else {
    std::optional<json> params = Parse(params_json);
    if (!params || !params->is_object()) {
      return Fail("devtools: cannot encode the command: its parameters are not a JSON object");
    }
    command["params"] = std::move(*params);
  }
  json carrier = json::object();
  carrier["id"] = id;
  carrier["method"] = "Target.sendMessageToTarget";
  // The page command travels as a JSON string inside "message", not as a nested object, so the
  // page parses it on its own.
  carrier["params"] = {{"message", Raw(command)}, {"sessionId", std::string(session)}};
  return Raw(carrier);
}

}  // namespace glent::appwindow
