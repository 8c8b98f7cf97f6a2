/*
 * Encodes and decodes Thrift binary protocol values in big-endian byte order. Writer appends to a
 * string. Reader reads either from a span of memory or from a pull source through a 4096-byte
 * buffer. Every byte read through Take and Fill, and every byte declared through Charge, is added
 * to consumed_, and each read is checked against what is left of max_message_bytes before it
 * happens. MessageBegin accepts both the strict header and the old one, FieldBegin rejects unknown
 * type bytes, and Skip walks a value of any type without keeping it, with nesting bounded by
 * max_depth.
 */
#include "internal/osquery/thrift_binary.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace glent::osquery::thrift {
namespace {

constexpr std::uint32_t kVersionMask = 0xffff0000u;
// A strict header's first word is this value ORed with the message type in its low byte. The top
// bit is set, so the word reads as negative.
constexpr std::uint32_t kVersion1 = 0x80010000u;

Error Malformed(std::string what) {
  return Error("malformed reply: " + std::move(what), ErrorKind::kInvalidArgument);
}

// kStop is not a value type, and any byte outside the enum falls through to the final return
// false.
bool IsKnownType(std::uint8_t t) {
  switch (static_cast<Type>(t)) {
    case Type::kBool:
    case Type::kByte:
    case Type::kDouble:
    case Type::kI16:
    case Type::kI32:
    case Type::kI64:
    case Type::kString:
    case Type::kStruct:
    case Type::kMap:
    case Type::kSet:
    case Type::kList:
    case Type::kUuid:
      return true;
    case Type::kStop:
      return false;
  }
  return false;
}

}  // namespace

std::size_t MinBytes(Type type) {
  switch (type) {
    case Type::kBool:
    case Type::kByte:
    case Type::kStruct:  // the stop byte
      return 1;
    case Type::kI16:
      return 2;
    case Type::kI32:
    case Type::kString:  // its length
      return 4;
    case Type::kDouble:
    case Type::kI64:
      return 8;
    case Type::kMap:  // key type, value type, count
      return 6;
    case Type::kSet:
    case Type::kList:  // element type, count
      return 5;
    case Type::kUuid:
      return 16;
    case Type::kStop:
      return 0;
  }
  return 0;
}

void Writer::MessageBegin(std::string_view name, MessageType type, std::int32_t seqid) {
  // For example, a call gives 0x80010000 | 1 = 0x80010001, written as the bytes 80 01 00 01.
  I32(static_cast<std::int32_t>(kVersion1 | static_cast<std::uint32_t>(type)));
  String(name);
  I32(seqid);
}

// A field header is one type byte and then the 16-bit id, high byte first; for example, an i32
// field with id 1 is 08 00 01.
void Writer::FieldBegin(Type type, std::int16_t id) {
  Byte(static_cast<std::uint8_t>(type));
  const auto u = static_cast<std::uint16_t>(id);
  Byte(static_cast<std::uint8_t>(u >> 8));
  Byte(static_cast<std::uint8_t>(u));
}

void Writer::I32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  // The most significant byte goes first: 0x01020304 becomes 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) Byte(static_cast<std::uint8_t>(u >> shift));
}

void Writer::String(std::string_view s) {
  I32(static_cast<std::int32_t>(s.size()));
  out_.append(s);
}

Reader::Reader(std::string_view bytes, Limits limits)
    : limits_(limits), memory_(bytes), from_memory_(true) {}

Status Reader::Fill(std::span<std::byte> out) {
  // The request is compared with the budget that remains instead of adding it to consumed_, so a
  // huge size cannot overflow. consumed_ never passes the maximum, so the subtraction cannot wrap.
  if (out.size() > limits_.max_message_bytes - consumed_) {
    return Fail(Malformed("larger than " + std::to_string(limits_.max_message_bytes) + " bytes"));
  }
  // The bytes are counted before they are read, so a read that then fails has still used its share
  // of the budget.
  consumed_ += out.size();
  if (from_memory_) {
    if (out.size() > memory_.size()) return Fail(Malformed("unexpected end"));
    std::memcpy(out.data(), memory_.data(), out.size());
    memory_.remove_prefix(out.size());
    return {};
  }
  while (!out.empty()) {
    if (buffer_pos_ == buffer_len_) {
      // The source may return fewer bytes than asked for; the loop refills as often as out needs.
      Result<std::size_t> n = source_(std::span<std::byte>(buffer_, sizeof(buffer_)));
      if (!n) return Fail(n.error());
      // A source that returns zero bytes has reached the end of the stream, and a value cut short
      // there is an error.
      if (*n == 0) return Fail(Error("EOF"));
      buffer_pos_ = 0;
      // The clamp keeps buffer_len_ within the buffer even if a source reports more bytes than it
      // was given room for.
      buffer_len_ = std::min(*n, sizeof(buffer_));
    }
    const std::size_t take = std::min(out.size(), buffer_len_ - buffer_pos_);
    std::memcpy(out.data(), buffer_ + buffer_pos_, take);
    buffer_pos_ += take;
    out = out.subspan(take);
  }
  return {};
}

Status Reader::Charge(std::size_t bytes) {
  if (bytes > limits_.max_message_bytes - consumed_) {
    return Fail(Malformed("larger than " + std::to_string(limits_.max_message_bytes) + " bytes"));
  }
  consumed_ += bytes;
  return {};
}

Result<std::uint8_t> Reader::Byte() {
  std::byte b[1];
  if (Status s = Take(b); !s) return Fail(s.error());
  return static_cast<std::uint8_t>(b[0]);
}

Result<std::int16_t> Reader::I16() {
  std::byte b[2];
  if (Status s = Take(b); !s) return Fail(s.error());
  // The high byte comes first: 0xFF 0xFE gives 0xFFFE, which is -2 as int16.
  const auto u =
      static_cast<std::uint16_t>((static_cast<unsigned>(b[0]) << 8) | static_cast<unsigned>(b[1]));
  return static_cast<std::int16_t>(u);
}

Result<std::int32_t> Reader::I32() {
  std::byte b[4];
  if (Status s = Take(b); !s) return Fail(s.error());
  std::uint32_t u = 0;
  for (std::byte x : b) u = (u << 8) | static_cast<std::uint32_t>(x);
  return static_cast<std::int32_t>(u);
}

Result<std::int64_t> Reader::I64() {
  std::byte b[8];
  if (Status s = Take(b); !s) return Fail(s.error());
  std::uint64_t u = 0;
  for (std::byte x : b) u = (u << 8) | static_cast<std::uint64_t>(x);
  return static_cast<std::int64_t>(u);
}

Result<std::string> Reader::String() {
  Result<std::int32_t> size = I32();
  if (!size) return Fail(size.error());
  // A length of 0x80000000 or above arrives as a negative int32 and is rejected here.
  if (*size < 0) return Fail(Malformed("negative length"));
  const auto n = static_cast<std::size_t>(*size);
  // The budget check comes before the allocation, so a length field cannot
  // make us reserve more than a reply may hold.
  if (n > limits_.max_message_bytes - consumed_) {
    return Fail(Malformed("larger than " + std::to_string(limits_.max_message_bytes) + " bytes"));
  }
  std::string out(n, '\0');
  if (Status s = Fill(std::as_writable_bytes(std::span(out.data(), out.size()))); !s) {
    return Fail(s.error());
  }
  return out;
}

// The check count > left / min_element_bytes keeps count × min_element_bytes within left without
// multiplying. For example, with 100 bytes left and 6-byte elements, counts up to 16 pass. A
// minimum of 0 skips the check.
Result<std::int32_t> Reader::Size(std::size_t min_element_bytes) {
  Result<std::int32_t> size = I32();
  if (!size) return Fail(size.error());
  if (*size < 0) return Fail(Malformed("negative size"));
  const std::size_t left = limits_.max_message_bytes - consumed_;
  if (min_element_bytes > 0 && static_cast<std::size_t>(*size) > left / min_element_bytes) {
    return Fail(Malformed("larger than " + std::to_string(limits_.max_message_bytes) + " bytes"));
  }
  return size;
}

Result<Reader::MessageHeader> Reader::MessageBegin() {
  MessageHeader header;
  Result<std::int32_t> first = I32();
  if (!first) return Fail(first.error());
  const auto word = static_cast<std::uint32_t>(*first);
  std::uint8_t type = 0;
  // Only a strict header has the top bit set; a non-negative word is the name length of the old
  // form.
  if (*first < 0) {
    if ((word & kVersionMask) != kVersion1) return Fail(Malformed("bad version"));
    type = static_cast<std::uint8_t>(word & 0xff);
    Result<std::string> name = String();
    if (!name) return Fail(name.error());
    header.name = std::move(*name);
  } else {
    // The old form without a version: the first word is the name's length.
    const auto n = static_cast<std::size_t>(*first);
    // The name length is checked against the budget before the string is allocated, the same guard
    // that String applies.
    if (n > limits_.max_message_bytes - consumed_) return Fail(Malformed("name too long"));
    header.name.assign(n, '\0');
    if (Status s = Fill(std::as_writable_bytes(std::span(header.name.data(), n))); !s) {
      return Fail(s.error());
    }
    Result<std::uint8_t> t = Byte();
    if (!t) return Fail(t.error());
    type = *t;
  }
  // Only call, reply, exception and oneway (1 to 4) are valid; this applies to both header forms.
  if (type < 1 || type > 4) return Fail(Malformed("invalid message type"));
  header.type = static_cast<MessageType>(type);
  Result<std::int32_t> seqid = I32();
  if (!seqid) return Fail(seqid.error());
  header.seqid = *seqid;
  return header;
}

Result<Reader::FieldHeader> Reader::FieldBegin() {
  Result<std::uint8_t> type = Byte();
  if (!type) return Fail(type.error());
  FieldHeader header;
  // A stop byte ends the struct: no id follows it, and the header keeps type kStop and id 0.
  if (*type == 0) return header;
  if (!IsKnownType(*type)) return Fail(Malformed("unknown field type " + std::to_string(*type)));
  header.type = static_cast<Type>(*type);
  Result<std::int16_t> id = I16();
  if (!id) return Fail(id.error());
  header.id = *id;
  return header;
}

Status Reader::Skip(Type type, int depth) {
  // Each nested struct, map, set or list adds one to depth, so a value nested more than max_depth
  // levels fails before any more bytes are read.
  if (depth > limits_.max_depth) return Fail(Malformed("nested too deeply"));
  switch (type) {
    case Type::kBool:
    case Type::kByte:
    case Type::kI16:
    case Type::kI32:
    case Type::kI64:
    case Type::kDouble:
    case Type::kUuid: {
      std::byte scratch[16];
      // The 16-byte scratch fits the largest fixed-size value, a UUID, and MinBytes gives the
      // exact size of each fixed-size type.
      return Fill(std::span(scratch, MinBytes(type)));
    }
    case Type::kString: {
      Result<std::int32_t> size = I32();
      if (!size) return Fail(size.error());
      if (*size < 0) return Fail(Malformed("negative length"));
      std::size_t left = static_cast<std::size_t>(*size);
      if (left > limits_.max_message_bytes - consumed_) {
        return Fail(
            Malformed("larger than " + std::to_string(limits_.max_message_bytes) + " bytes"));
      }
      // The string is read and dropped in 512-byte chunks, so skipping a long string needs no
      // buffer of its length.
      std::byte scratch[512];
      while (left > 0) {
        const std::size_t take = std::min(left, sizeof(scratch));
        if (Status s = Fill(std::span(scratch, take)); !s) return s;
        left -= take;
      }
      return {};
    }
    case Type::kStruct:
      for (;;) {
        Result<FieldHeader> field = FieldBegin();
        if (!field) return Fail(field.error());
        if (field->type == Type::kStop) return {};
        if (Status s = Skip(field->type, depth + 1); !s) return s;
      }
    case Type::kMap: {
      Result<std::uint8_t> key = Byte();
      if (!key) return Fail(key.error());
      Result<std::uint8_t> value = Byte();
      if (!value) return Fail(value.error());
      Result<std::int32_t> size = I32();
      if (!size) return Fail(size.error());
      if (*size < 0) return Fail(Malformed("negative size"));
      // An empty map returns before its key and value types are checked, so it is accepted even
      // when those bytes name no type; the same holds for empty sets and lists.
      if (*size == 0) return {};
      if (!IsKnownType(*key) || !IsKnownType(*value)) return Fail(Malformed("unknown map type"));
      for (std::int32_t i = 0; i < *size; ++i) {
        if (Status s = Skip(static_cast<Type>(*key), depth + 1); !s) return s;
        if (Status s = Skip(static_cast<Type>(*value), depth + 1); !s) return s;
      }
      return {};
    }
    case Type::kSet:
    case Type::kList: {
      Result<std::uint8_t> element = Byte();
      if (!element) return Fail(element.error());
      Result<std::int32_t> size = I32();
      if (!size) return Fail(size.error());
      if (*size < 0) return Fail(Malformed("negative size"));
      if (*size == 0) return {};
      if (!IsKnownType(*element)) return Fail(Malformed("unknown element type"));
      for (std::int32_t i = 0; i < *size; ++i) {
        if (Status s = Skip(static_cast<Type>(*element), depth + 1); !s) return s;
      }
      return {};
    }
    case Type::kStop:
      break;
  }
  // kStop cannot be skipped, since it is not a value.
  return Fail(Malformed("cannot skip this type"));
}

}  // namespace glent::osquery::thrift
