#include "internal/osquery/extension_manager.h"

#include <utility>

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

// list<map<string, string>>. Elements of other types are skipped whole; a
// list of something else than maps is skipped by the caller.
Status ReadRows(Reader& reader, std::vector<Row>& rows, int depth) {
  Result<std::uint8_t> element = reader.Byte();
  if (!element) return Fail(element.error());
  Result<std::int32_t> count = reader.Size(thrift::MinBytes(Type::kMap));
  if (!count) return Fail(count.error());
  if (*count > 0 && static_cast<Type>(*element) != Type::kMap) {
    return Fail(Error("malformed reply: rows are not maps", ErrorKind::kInvalidArgument));
  }
  for (std::int32_t i = 0; i < *count; ++i) {
    Result<std::uint8_t> key_type = reader.Byte();
    if (!key_type) return Fail(key_type.error());
    Result<std::uint8_t> value_type = reader.Byte();
    if (!value_type) return Fail(value_type.error());
    Result<std::int32_t> pairs = reader.Size(8);
    if (!pairs) return Fail(pairs.error());
    Row row;
    const bool strings = static_cast<Type>(*key_type) == Type::kString &&
                         static_cast<Type>(*value_type) == Type::kString;
    if (*pairs > 0 && !strings) {
      return Fail(
          Error("malformed reply: row values are not strings", ErrorKind::kInvalidArgument));
    }
    for (std::int32_t p = 0; p < *pairs; ++p) {
      Result<std::string> key = reader.String();
      if (!key) return Fail(key.error());
      Result<std::string> value = reader.String();
      if (!value) return Fail(value.error());
      row[std::move(*key)] = std::move(*value);
    }
    rows.push_back(std::move(row));
  }
  (void)depth;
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
      if (Status s = ReadRows(reader, response.response, depth + 1); !s) return s;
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
      message = std::move(*v);
    } else if (Status s = reader.Skip(field->type, 1); !s) {
      return Fail(s.error());
    }
  }
  if (message.empty()) message = "osquery answered with an exception";
  return message;
}

}  // namespace

std::string EncodeQueryCall(std::string_view sql, std::int32_t seqid) {
  thrift::Writer writer;
  writer.MessageBegin(kMethod, thrift::MessageType::kCall, seqid);
  writer.FieldBegin(Type::kString, 1);
  writer.String(sql);
  writer.FieldStop();
  return writer.bytes();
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
  const std::int32_t seqid = ++seqid_;
  const std::string call = EncodeQueryCall(sql, seqid);
  if (Status s =
          connection_.WriteAll(std::as_bytes(std::span(call.data(), call.size())), timeouts_.io);
      !s) {
    connection_.Close();
    return Fail(s.error());
  }
  Reader reader(
      [this](std::span<std::byte> buffer) { return connection_.Read(buffer, timeouts_.io); },
      thrift::Limits{});
  Result<ExtensionResponse> reply = ReadQueryReply(reader, seqid);
  if (!reply) connection_.Close();
  return reply;
}

}  // namespace glent::osquery
