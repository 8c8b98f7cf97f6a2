#include "internal/osquery/extension_manager.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/printable.h"

namespace glent::osquery {
namespace {

using thrift::Reader;
using thrift::Type;

constexpr std::string_view kMethod = "query";

Status ReadStatus(Reader& reader, ExtensionStatus& status, int depth) {
  for (;;) {
    Result<Reader::FieldHeader> field = reader.FieldBegin();
    if (!field) return Fail(field.error());
    if (field->type == Type::kStop) return {};
    if (field->id == 1 && field->type == Type::kI32) {
      Result<std::int32_t> v = reader.I32();
      if (!v) return Fail(v.error());
      status.code = *v;
    } else if (field->id == 2 && field->type == Type::kString) {
      Result<std::string> v = reader.String();
      if (!v) return Fail(v.error());
      status.message = std::move(*v);
    } else if (field->id == 3 && field->type == Type::kI64) {
      Result<std::int64_t> v = reader.I64();
      if (!v) return Fail(v.error());
      status.uuid = *v;
    } else if (Status s = reader.Skip(field->type, depth + 1); !s) {
      return s;
    }
  }
}

// What one decoded row entry costs beyond its key and value bytes: the two
// string objects and the tree node's links and colour.
constexpr std::size_t kRowEntryBytes = sizeof(Row::value_type) + 4 * sizeof(void*);

// One row: map<string, string>, kept in `row` when it is not null and
// skipped otherwise. A kept row's entries are charged to the reply's budget.
Status ReadRow(Reader& reader, Row* row) {
  Result<std::uint8_t> key_type = reader.Byte();
  if (!key_type) return Fail(key_type.error());
  Result<std::uint8_t> value_type = reader.Byte();
  if (!value_type) return Fail(value_type.error());
  Result<std::int32_t> pairs = reader.Size(8);
  if (!pairs) return Fail(pairs.error());
  const bool strings = static_cast<Type>(*key_type) == Type::kString &&
                       static_cast<Type>(*value_type) == Type::kString;
  if (*pairs > 0 && !strings) {
    return Fail(Error("malformed reply: row values are not strings", ErrorKind::kInvalidArgument));
  }
  for (std::int32_t p = 0; p < *pairs; ++p) {
    if (row == nullptr) {
      if (Status s = reader.Skip(Type::kString); !s) return s;
      if (Status s = reader.Skip(Type::kString); !s) return s;
      continue;
    }
    if (Status s = reader.Charge(kRowEntryBytes); !s) return s;
    Result<std::string> key = reader.String();
    if (!key) return Fail(key.error());
    Result<std::string> value = reader.String();
    if (!value) return Fail(value.error());
    (*row)[std::move(*key)] = std::move(*value);
  }
  return {};
}

// list<map<string, string>>. Only the first row is kept: it is the only one
// anybody reads, and a reply of millions of empty rows (six bytes each on
// the wire) would otherwise grow to hundreds of megabytes within the byte
// budget. The other rows are still checked for their shape and skipped.
// A list of something else than maps fails unless it is empty.
Status ReadRows(Reader& reader, std::vector<Row>& rows) {
  Result<std::uint8_t> element = reader.Byte();
  if (!element) return Fail(element.error());
  Result<std::int32_t> count = reader.Size(thrift::MinBytes(Type::kMap));
  if (!count) return Fail(count.error());
  if (*count > 0 && static_cast<Type>(*element) != Type::kMap) {
    return Fail(Error("malformed reply: rows are not maps", ErrorKind::kInvalidArgument));
  }
  for (std::int32_t i = 0; i < *count; ++i) {
    Row* keep = nullptr;
    if (rows.empty()) keep = &rows.emplace_back();
    if (Status s = ReadRow(reader, keep); !s) return s;
  }
  return {};
}

Status ReadResponse(Reader& reader, ExtensionResponse& response, int depth) {
  for (;;) {
    Result<Reader::FieldHeader> field = reader.FieldBegin();
    if (!field) return Fail(field.error());
    if (field->type == Type::kStop) return {};
    if (field->id == 1 && field->type == Type::kStruct) {
      ExtensionStatus status;
      if (Status s = ReadStatus(reader, status, depth + 1); !s) return s;
      response.status = std::move(status);
    } else if (field->id == 2 && field->type == Type::kList) {
      response.response.clear();
      if (Status s = ReadRows(reader, response.response); !s) return s;
    } else if (Status s = reader.Skip(field->type, depth + 1); !s) {
      return s;
    }
  }
}

// TApplicationException: 1 message, 2 type.
Result<std::string> ReadException(Reader& reader) {
  std::string message;
  for (;;) {
    Result<Reader::FieldHeader> field = reader.FieldBegin();
    if (!field) return Fail(field.error());
    if (field->type == Type::kStop) break;
    if (field->id == 1 && field->type == Type::kString) {
      Result<std::string> v = reader.String();
      if (!v) return Fail(v.error());
      // The message becomes an error text, which reaches the Event Log and
      // the doctor's report: whatever the peer put in it shows as text.
      message = Printable(*v);
    } else if (Status s = reader.Skip(field->type, 1); !s) {
      return Fail(s.error());
    }
  }
  if (message.empty()) message = "osquery answered with an exception";
  return message;
}

using Clock = std::chrono::steady_clock;

// What a read or write of a query may take: the i/o limit, or what is left
// of the query's when that is less; none when the query's time is up.
std::optional<std::chrono::milliseconds> IoLimit(Clock::time_point deadline,
                                                 std::chrono::milliseconds io) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::nullopt;
  return std::min(left, io);
}

Error QueryTimeout() { return Error("i/o timeout", ErrorKind::kDeadlineExceeded); }

}  // namespace

std::string EncodeQueryCall(std::string_view sql, std::int32_t seqid) {
  thrift::Writer writer;
  // The message header (12 bytes and the name), the field header and the
  // string's length (7) and the stop byte.
  writer.Reserve(20 + kMethod.size() + sql.size());
  writer.MessageBegin(kMethod, thrift::MessageType::kCall, seqid);
  writer.FieldBegin(Type::kString, 1);
  writer.String(sql);
  writer.FieldStop();
  return writer.TakeBytes();
}

Result<ExtensionResponse> ReadQueryReply(Reader& reader, std::int32_t seqid) {
  Result<Reader::MessageHeader> header = reader.MessageBegin();
  if (!header) return Fail(header.error());
  if (header->type == thrift::MessageType::kException) {
    Result<std::string> message = ReadException(reader);
    if (!message) return Fail(message.error());
    return Fail(Error(std::move(*message)));
  }
  if (header->type != thrift::MessageType::kReply) return Fail("invalid message type");
  if (header->name != kMethod) return Fail("wrong method name");
  if (header->seqid != seqid) return Fail("out of order sequence response");

  std::optional<ExtensionResponse> success;
  for (;;) {
    Result<Reader::FieldHeader> field = reader.FieldBegin();
    if (!field) return Fail(field.error());
    if (field->type == Type::kStop) break;
    if (field->id == 0 && field->type == Type::kStruct) {
      ExtensionResponse response;
      if (Status s = ReadResponse(reader, response, 1); !s) return Fail(s.error());
      success = std::move(response);
    } else if (Status s = reader.Skip(field->type, 1); !s) {
      return Fail(s.error());
    }
  }
  if (!success) return Fail("query failed: unknown result");
  return std::move(*success);
}

Result<ExtensionResponse> DecodeQueryReply(std::string_view bytes, std::int32_t seqid,
                                           thrift::Limits limits) {
  Reader reader(bytes, limits);
  return ReadQueryReply(reader, seqid);
}

Result<std::unique_ptr<ExtensionManagerClient>> ExtensionManagerClient::Open(
    std::string_view pipe_name, ClientTimeouts timeouts) {
  Result<platform::PipeConnection> connection = platform::DialPipe(pipe_name, timeouts.connect);
  if (!connection) {
    return Fail(Error::Wrap("dialing pipe '" + std::string(pipe_name) + "'", connection.error()));
  }
  return std::unique_ptr<ExtensionManagerClient>(
      new ExtensionManagerClient(std::move(*connection), timeouts));
}

Result<ExtensionResponse> ExtensionManagerClient::Query(std::string_view sql) {
  const auto deadline = Clock::now() + timeouts_.query;
  const std::int32_t seqid = ++seqid_;
  const std::string call = EncodeQueryCall(sql, seqid);
  const std::optional<std::chrono::milliseconds> write_limit = IoLimit(deadline, timeouts_.io);
  Status written =
      write_limit
          ? connection_.WriteAll(std::as_bytes(std::span(call.data(), call.size())), *write_limit)
          : Status(Fail(QueryTimeout()));
  if (!written) {
    connection_.Close();
    return Fail(written.error());
  }
  // Two words of captures: the source is kept inside the std::function,
  // without an allocation per query.
  Reader reader(
      [this, deadline](std::span<std::byte> buffer) -> Result<std::size_t> {
        const std::optional<std::chrono::milliseconds> read_limit = IoLimit(deadline, timeouts_.io);
        if (!read_limit) return Fail(QueryTimeout());
        return connection_.Read(buffer, *read_limit);
      },
      thrift::Limits{});
  Result<ExtensionResponse> reply = ReadQueryReply(reader, seqid);
  if (!reply) connection_.Close();
  return reply;
}

}  // namespace glent::osquery
