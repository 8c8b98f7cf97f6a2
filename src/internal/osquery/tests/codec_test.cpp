// The extension-manager codec on bytes in memory: what a reply may hold,
// what is skipped, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "internal/osquery/extension_manager.h"
#include "internal/osquery/thrift_binary.h"

namespace glent::osquery {
namespace {

using thrift::MessageType;
using thrift::Type;
using thrift::Writer;

// Builds an i64 from two I32 calls, high word first, which gives the big-endian layout of a
// binary-protocol i64. The shift is done on the unsigned value so that a negative input moves its
// bits without sign extension; for 7 the words are 0 and 7.
void I64(Writer& w, std::int64_t v) {
  w.I32(static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32));
  w.I32(static_cast<std::int32_t>(v & 0xffffffff));
}

// ExtensionStatus {code, message}.
void Status(Writer& w, std::int32_t code, const std::string& message) {
  // Also writes field 3, the uuid, fixed at 7, which DecodesStatusAndRows checks. The trailing
  // stop ends the status struct only, so more response fields can follow.
  w.FieldBegin(Type::kStruct, 1);
  w.FieldBegin(Type::kI32, 1);
  w.I32(code);
  w.FieldBegin(Type::kString, 2);
  w.String(message);
  w.FieldBegin(Type::kI64, 3);
  I64(w, 7);
  w.FieldStop();
}

// list<map<string,string>> with one row.
void OneRow(Writer& w, const std::string& key, const std::string& value) {
  // No stop byte follows: a list and a map carry their element counts, so the caller's next field
  // header comes right after the value.
  w.FieldBegin(Type::kList, 2);
  w.Byte(static_cast<std::uint8_t>(Type::kMap));
  w.I32(1);
  w.Byte(static_cast<std::uint8_t>(Type::kString));
  w.Byte(static_cast<std::uint8_t>(Type::kString));
  w.I32(1);
  w.String(key);
  w.String(value);
}

// The caller's fields go inside result field 0. The first stop closes that response struct and the
// second closes the result struct. Changing `name` or `type` builds a well-formed reply to some
// other call.
std::string Reply(std::int32_t seqid, const std::function<void(Writer&)>& response_fields,
                  const std::string& name = "query", MessageType type = MessageType::kReply) {
  Writer w;
  w.MessageBegin(name, type, seqid);
  w.FieldBegin(Type::kStruct, 0);
  response_fields(w);
  w.FieldStop();
  w.FieldStop();
  return w.bytes();
}

TEST(CodecTest, EncodesTheQueryCall) {
  const std::string call = EncodeQueryCall("select 1;", 5);
  // The strict header comes first: version 0x8001 and message type 1 (call), then the name's
  // length, the name and the seqid. Next come the string field header (type 11, id 1), the SQL's
  // length, the SQL and the stop byte. That is 4+4+5+4+3+4+9+1 = 34 bytes, or 20 plus the name
  // plus the SQL, as EncodeQueryCall reserves.
  const std::string expected = std::string("\x80\x01\x00\x01", 4) + std::string("\0\0\0\x05", 4) +
                               "query" + std::string("\0\0\0\x05", 4) +  // seqid
                               std::string("\x0b\x00\x01", 3) + std::string("\0\0\0\x09", 4) +
                               "select 1;" + std::string(1, '\0');
  EXPECT_EQ(call, expected);
}

TEST(CodecTest, DecodesStatusAndRows) {
  const std::string bytes = Reply(3, [](Writer& w) {
    Status(w, 0, "OK");
    OneRow(w, "node_key", "abc");
  });
  Result<ExtensionResponse> r = DecodeQueryReply(bytes, 3);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->status);
  EXPECT_EQ(r->status->code, 0);
  EXPECT_EQ(r->status->message, "OK");
  EXPECT_EQ(r->status->uuid, 7);
  ASSERT_EQ(r->response.size(), 1u);
  EXPECT_EQ(r->response[0].at("node_key"), "abc");
}

// Every skipped value must be consumed byte for byte, or the status and row that follow would be
// read from the wrong offset and the test would fail.
TEST(CodecTest, SkipsUnknownFieldsOfEveryKind) {
  const std::string bytes = Reply(1, [](Writer& w) {
    // Before the known fields: a double, a nested struct holding a set of
    // i16, a map of string to list<bool>, a uuid and a known id with the
    // wrong type.
    w.FieldBegin(Type::kDouble, 9);
    // A double is eight bytes on the wire, so two zero words stand in for 0.0.
    I64(w, 0);
    w.FieldBegin(Type::kStruct, 10);
    w.FieldBegin(Type::kSet, 1);
    w.Byte(static_cast<std::uint8_t>(Type::kI16));
    w.I32(2);
    // Each i16 is two big-endian bytes, so this writes the elements 1 and 2.
    w.Byte(0), w.Byte(1), w.Byte(0), w.Byte(2);
    w.FieldStop();
    w.FieldBegin(Type::kMap, 11);
    w.Byte(static_cast<std::uint8_t>(Type::kString));
    w.Byte(static_cast<std::uint8_t>(Type::kList));
    w.I32(1);
    w.String("k");
    w.Byte(static_cast<std::uint8_t>(Type::kBool));
    w.I32(2);
    w.Byte(1), w.Byte(0);
    w.FieldBegin(Type::kUuid, 12);
    for (int i = 0; i < 16; ++i) w.Byte(0xAB);
    w.FieldBegin(Type::kString, 1);  // "status" with the wrong type
    w.String("not a struct");
    // The status struct is matched on id and type together, so the string-typed id 1 above was
    // skipped rather than refused, and this struct supplies the status.
    Status(w, 2, "failed");
    OneRow(w, "a", "b");
  });
  Result<ExtensionResponse> r = DecodeQueryReply(bytes, 1);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->status);
  EXPECT_EQ(r->status->code, 2);
  EXPECT_EQ(r->status->message, "failed");
  ASSERT_EQ(r->response.size(), 1u);
  EXPECT_EQ(r->response[0].at("a"), "b");
}

// Rows after the first are checked and skipped, never kept: an empty row is
// six bytes on the wire and about 48 in memory, and 2.8 million of them fit
// the 16 MiB budget.
TEST(CodecTest, KeepsOnlyTheFirstRow) {
  // Each later row costs six bytes on the wire when empty. Enough of them show that the reply
  // decodes while only the first row is kept.
  constexpr std::int32_t kRows = 20000;
  const auto rows = [](std::uint8_t later_value_type) {
    return Reply(1, [=](Writer& w) {
      Status(w, 0, "OK");
      w.FieldBegin(Type::kList, 2);
      w.Byte(static_cast<std::uint8_t>(Type::kMap));
      w.I32(kRows);
      w.Byte(static_cast<std::uint8_t>(Type::kString));
      w.Byte(static_cast<std::uint8_t>(Type::kString));
      w.I32(1);
      w.String("node_key");
      w.String("abc");
      for (std::int32_t i = 1; i < kRows; ++i) {
        w.Byte(static_cast<std::uint8_t>(Type::kString));
        w.Byte(later_value_type);
        // Only the last row has an entry. An empty row with the wrong value type still passes,
        // because ReadRow checks the types only when the pair count is above zero.
        w.I32(i == kRows - 1 ? 1 : 0);
        if (i == kRows - 1) {
          w.String("later");
          if (later_value_type == static_cast<std::uint8_t>(Type::kString)) {
            w.String("row");
          } else {
            w.I32(5);
          }
        }
      }
    });
  };
  Result<ExtensionResponse> r = DecodeQueryReply(rows(static_cast<std::uint8_t>(Type::kString)), 1);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->response.size(), 1u);
  EXPECT_EQ(r->response[0], (Row{{"node_key", "abc"}}));
  // A skipped row is still read for its shape.
  r = DecodeQueryReply(rows(static_cast<std::uint8_t>(Type::kI32)), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "malformed reply: row values are not strings");
}

// The kept row's entries cost the reply's budget what they take in memory,
// not only their bytes: 3,000 entries are 39 KB on the wire but about 300 KB
// as a decoded row.
TEST(CodecTest, AKeptRowIsChargedItsMemory) {
  const std::string bytes = Reply(1, [](Writer& w) {
    w.FieldBegin(Type::kList, 2);
    w.Byte(static_cast<std::uint8_t>(Type::kMap));
    w.I32(1);
    w.Byte(static_cast<std::uint8_t>(Type::kString));
    w.Byte(static_cast<std::uint8_t>(Type::kString));
    // Each five-digit key takes 4+5 bytes on the wire and each empty value 4, so 3,000 entries
    // take 39,000 bytes. That is below the 64 KiB limit, yet each entry is also charged
    // kRowEntryBytes.
    w.I32(3000);
    for (int i = 0; i < 3000; ++i) {
      w.String(std::to_string(10000 + i));
      w.String("");
    }
  });
  ASSERT_LT(bytes.size(), 64u * 1024);
  Result<ExtensionResponse> r = DecodeQueryReply(bytes, 1, {.max_message_bytes = 64 * 1024});
  ASSERT_FALSE(r);
  // The budget is exceeded by the memory charges, not by the wire bytes, and the error names the
  // limit in bytes.
  EXPECT_EQ(r.error().message(), "malformed reply: larger than 65536 bytes");
  // A 1 MiB budget holds both the wire bytes and the charges, so every entry of the first row is
  // kept.
  r = DecodeQueryReply(bytes, 1, {.max_message_bytes = 1024 * 1024});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->response.at(0).size(), 3000u);
}

TEST(CodecTest, ReplyWithoutStatusDecodesWithoutOne) {
  Result<ExtensionResponse> r =
      DecodeQueryReply(Reply(1, [](Writer& w) { OneRow(w, "a", "b"); }), 1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->status);
}

TEST(CodecTest, ExceptionReplyCarriesTheServerMessage) {
  Writer w;
  w.MessageBegin("query", MessageType::kException, 1);
  w.FieldBegin(Type::kString, 1);
  // The message holds raw escape bytes. Printable turns them into text, so they cannot act on a
  // terminal or a log viewer. Field 2 is skipped; only the message reaches the error.
  w.String("Internal error processing query: boom \x1b[1A\x1b[2K");
  w.FieldBegin(Type::kI32, 2);
  w.I32(6);
  w.FieldStop();
  Result<ExtensionResponse> r = DecodeQueryReply(w.bytes(), 1);
  ASSERT_FALSE(r);
  // The peer's control bytes show as text in the error.
  EXPECT_EQ(r.error().message(), "Internal error processing query: boom \\x1b[1A\\x1b[2K");
}

TEST(CodecTest, RefusesWhatIsNotTheReplyOrBreaksTheBounds) {
  const auto ok = [](Writer& w) { Status(w, 0, "OK"); };
  std::string huge_string;
  {
    Writer w;
    w.MessageBegin("query", MessageType::kReply, 1);
    w.FieldBegin(Type::kString, 5);
    // The length is checked against the default 16 MiB budget before any string bytes are read, so
    // no huge allocation happens.
    w.I32(0x7fffffff);
    huge_string = w.bytes();
  }
  std::string huge_list;
  {
    Writer w;
    w.MessageBegin("query", MessageType::kReply, 1);
    w.FieldBegin(Type::kStruct, 0);
    w.FieldBegin(Type::kList, 2);
    w.Byte(static_cast<std::uint8_t>(Type::kMap));
    // The count is weighed by the least size a map can take on the wire, so the refusal comes
    // before the loop.
    w.I32(0x7fffffff);
    huge_list = w.bytes();
  }
  std::string deep;
  {
    Writer w;
    w.MessageBegin("query", MessageType::kReply, 1);
    // Only struct headers are written; the reader must stop at its nesting bound before it runs
    // out of input, since this case expects "nested too deeply" rather than "unexpected end".
    for (int i = 0; i < 100; ++i) w.FieldBegin(Type::kStruct, 9);
    deep = w.bytes();
  }
  std::string negative;
  {
    Writer w;
    w.MessageBegin("query", MessageType::kReply, 1);
    w.FieldBegin(Type::kList, 9);
    w.Byte(static_cast<std::uint8_t>(Type::kI32));
    w.I32(-1);
    negative = w.bytes();
  }
  std::string no_result;
  {
    Writer w;
    w.MessageBegin("query", MessageType::kReply, 1);
    // The result struct is empty, so no field 0 is seen.
    w.FieldStop();
    no_result = w.bytes();
  }
  const std::string full = Reply(1, ok);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"other method", Reply(1, ok, "ping"), "wrong method name"},
      {"other sequence id", Reply(2, ok), "out of order sequence response"},
      {"a call", Reply(1, ok, "query", MessageType::kCall), "invalid message type"},
      {"no result", no_result, "query failed: unknown result"},
      {"bad version", std::string("\x80\x02\x00\x02", 4) + full.substr(4),
       "malformed reply: bad version"},
      {"truncated", full.substr(0, full.size() - 3), "malformed reply: unexpected end"},
      {"empty", "", "malformed reply: unexpected end"},
      {"string longer than a reply may be", huge_string,
       "malformed reply: larger than 16777216 bytes"},
      {"list longer than a reply may be", huge_list, "malformed reply: larger than 16777216 bytes"},
      {"nested too deeply", deep, "malformed reply: nested too deeply"},
      {"negative size", negative, "malformed reply: negative size"},
      {"unknown type", std::string(full.data(), 17) + "\x63",
       "malformed reply: unknown field type 99"},
  };
  for (const Case& c : cases) {
    Result<ExtensionResponse> r = DecodeQueryReply(c.bytes, 1);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

// The older header has no version word: the name comes first, then the message type byte, then the
// seqid, and the reader accepts this form too.
TEST(CodecTest, AcceptsTheOldMessageHeader) {
  Writer w;
  w.String("query");
  w.Byte(static_cast<std::uint8_t>(MessageType::kReply));
  w.I32(4);
  w.FieldBegin(Type::kStruct, 0);
  Status(w, 0, "OK");
  w.FieldStop();
  w.FieldStop();
  Result<ExtensionResponse> r = DecodeQueryReply(w.bytes(), 4);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status->message, "OK");
}

}  // namespace
}  // namespace glent::osquery
