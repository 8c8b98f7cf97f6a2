// A client for the one call of osquery's extension interface that the agent
// makes: ExtensionManager.query(1: string sql) -> ExtensionResponse, in
// Thrift's binary protocol without framing, over the extension manager's
// named pipe. The codec is our own (the Windows toolchain has no Thrift
// library) and reads only what a reply may hold: its size and nesting are
// bounded, unknown fields of any type are skipped, and an EXCEPTION reply
// becomes an error carrying the server's message.
#ifndef GLENT_INTERNAL_OSQUERY_EXTENSION_MANAGER_H_
#define GLENT_INTERNAL_OSQUERY_EXTENSION_MANAGER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/osquery/thrift_binary.h"
#include "platform/pipe.h"

namespace glent::osquery {

// The extension manager's pipe.
inline constexpr std::string_view kExtensionManagerPipe = "\\\\.\\pipe\\glent.em";

struct ExtensionStatus {
  std::int32_t code = 0;
  std::string message;
  std::int64_t uuid = 0;
};

using Row = std::map<std::string, std::string>;

struct ExtensionResponse {
  // Absent when the reply carried none.
  std::optional<ExtensionStatus> status;
  // At most one row: the reply's first. Further rows are checked and
  // skipped, since nobody reads them and keeping them could cost far more
  // memory than the reply's byte budget.
  std::vector<Row> response;
};

// The bytes of one "query" call.
std::string EncodeQueryCall(std::string_view sql, std::int32_t seqid);

// Decodes one reply to the "query" call with sequence id `seqid` from
// `reader`. Errors: the server's exception message for an EXCEPTION reply;
// "query failed: unknown result" for a reply without a result; "wrong method
// name", "invalid message type" and "out of order sequence response" for a
// reply to something else; "malformed reply: ..." for bytes that break the
// protocol or the bounds; the transport's error when reading fails.
Result<ExtensionResponse> ReadQueryReply(thrift::Reader& reader, std::int32_t seqid);

// The same on bytes in memory (a reply with sequence id `seqid`), for tests
// and fuzzing. Bytes after the reply are ignored.
Result<ExtensionResponse> DecodeQueryReply(std::string_view bytes, std::int32_t seqid,
                                           thrift::Limits limits = {});

struct ClientTimeouts {
  std::chrono::milliseconds connect{10000};
  // Each read or write: a daemon that stops answering is given up at once.
  std::chrono::milliseconds io{10000};
  // The whole of one query, from sending the call to the reply's last byte.
  // Without it a peer that trickles a byte every few seconds would hold a
  // query for as long as it likes, since every read gets something in time.
  // A local osqueryd answers in milliseconds, and a reply at the 16 MiB
  // budget crosses a local pipe in well under a second, so 30 s (three times
  // the read limit) ends only a peer that is stalling on purpose or broken.
  std::chrono::milliseconds query{30000};
};

class ExtensionManagerClient {
 public:
  // Connects to the pipe. The error reads "dialing pipe 'NAME': CAUSE".
  static Result<std::unique_ptr<ExtensionManagerClient>> Open(std::string_view pipe_name,
                                                              ClientTimeouts timeouts = {});
  ExtensionManagerClient(const ExtensionManagerClient&) = delete;
  ExtensionManagerClient& operator=(const ExtensionManagerClient&) = delete;
  ~ExtensionManagerClient() = default;

  // Sends the call and reads its reply, within the query time-out overall
  // and the i/o time-out for each read and write; either fails with
  // "i/o timeout". After a failure the connection is closed, since its
  // stream position is unknown.
  Result<ExtensionResponse> Query(std::string_view sql);
  void Close() { connection_.Close(); }

 private:
  ExtensionManagerClient(platform::PipeConnection connection, ClientTimeouts timeouts)
      : connection_(std::move(connection)), timeouts_(timeouts) {}

  platform::PipeConnection connection_;
  ClientTimeouts timeouts_;
  std::int32_t seqid_ = 0;
};

}  // namespace glent::osquery

#endif  // GLENT_INTERNAL_OSQUERY_EXTENSION_MANAGER_H_
