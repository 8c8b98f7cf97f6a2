// The extension manager's "query" reply decoder on any bytes, as the reply
// to the call with sequence id 1. Properties: every decoded text comes from
// the input, so the rows, their keys and values and the status message
// together never hold more bytes than the input, at most the first row is
// kept; decoding the same bytes again gives the same outcome.
//
// The decoder is given a 64 KiB budget instead of the pipe's 16 MiB: it
// allocates a string as soon as its length passes the budget check, so with
// the full budget a ten-byte input costs a 16 MiB allocation and the fuzzer
// crawls (about 90 runs a second). Every check is the same, on a smaller
// number; the inputs stay far below either.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/osquery/extension_manager.h"

using glent::osquery::DecodeQueryReply;
using glent::osquery::ExtensionResponse;

constexpr glent::osquery::thrift::Limits kLimits{.max_message_bytes = 64 * 1024};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  glent::Result<ExtensionResponse> reply = DecodeQueryReply(bytes, 1, kLimits);
  glent::Result<ExtensionResponse> again = DecodeQueryReply(bytes, 1, kLimits);
  if (reply.has_value() != again.has_value()) __builtin_trap();
  if (!reply) {
    if (reply.error().message() != again.error().message()) __builtin_trap();
    return 0;
  }
  std::size_t text_bytes = 0;
  if (reply->status) text_bytes += reply->status->message.size();
  for (const auto& row : reply->response) {
    for (const auto& [key, value] : row) text_bytes += key.size() + value.size();
  }
  if (text_bytes > size) __builtin_trap();
  if (reply->response.size() > 1) __builtin_trap();
  if (again->response != reply->response || again->status.has_value() != reply->status.has_value())
    __builtin_trap();
  return 0;
}
