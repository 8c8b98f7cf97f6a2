// The parts of Thrift's binary protocol (strict or old message headers, no
// framing) that the extension-manager client needs: a writer for one call
// and a bounded reader that pulls bytes from a stream as it decodes.
#ifndef GLENT_INTERNAL_OSQUERY_THRIFT_BINARY_H_
#define GLENT_INTERNAL_OSQUERY_THRIFT_BINARY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace glent::osquery::thrift {

enum class Type : std::uint8_t {
  kStop = 0,
  kBool = 2,
  kByte = 3,
  kDouble = 4,
  kI16 = 6,
  kI32 = 8,
  kI64 = 10,
  kString = 11,
  kStruct = 12,
  kMap = 13,
  kSet = 14,
  kList = 15,
  kUuid = 16,
};

enum class MessageType : std::uint8_t { kCall = 1, kReply = 2, kException = 3, kOneway = 4 };

// Bounds on what one reply may cost. A reply is decoded whole before its
// caller sees any of it, and what the decoder keeps can take far more memory
// than its bytes on the wire (an empty map is six bytes there and about 48
// as a decoded row; a map entry about 96). So max_message_bytes bounds the
// bytes read plus the memory a decoder keeps beyond them, which it declares
// with Reader::Charge; a decoder that keeps only what it needs stays well
// within it.
struct Limits {
  std::size_t max_message_bytes = 16 * 1024 * 1024;
  int max_depth = 32;  // nested structs and containers
};

class Writer {
 public:
  void MessageBegin(std::string_view name, MessageType type, std::int32_t seqid);
  void FieldBegin(Type type, std::int16_t id);
  void FieldStop() { Byte(0); }
  void I32(std::int32_t v);
  void String(std::string_view s);
  void Byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }

  void Reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& bytes() const { return out_; }
  // The bytes written, moved out; the writer is left empty.
  std::string TakeBytes() { return std::move(out_); }

 private:
  std::string out_;
};

// Pulls bytes as the decoder needs them. Returns 0 at the end of the stream.
using Source = std::function<Result<std::size_t>(std::span<std::byte>)>;

class Reader {
 public:
  Reader(Source source, Limits limits) : source_(std::move(source)), limits_(limits) {}
  // Reads from bytes in memory only.
  explicit Reader(std::string_view bytes, Limits limits = {});

  struct MessageHeader {
    std::string name;
    MessageType type = MessageType::kCall;
    std::int32_t seqid = 0;
  };
  Result<MessageHeader> MessageBegin();

  struct FieldHeader {
    Type type = Type::kStop;
    std::int16_t id = 0;
  };
  Result<FieldHeader> FieldBegin();

  Result<std::uint8_t> Byte();
  Result<std::int16_t> I16();
  Result<std::int32_t> I32();
  Result<std::int64_t> I64();
  Result<std::string> String();
  // A container header: element count, checked against what is left of
  // the byte budget (every element takes at least one byte).
  Result<std::int32_t> Size(std::size_t min_element_bytes);

  // Skips a value of any type, nested ones included, within the depth bound.
  // Nothing is kept: a skipped value costs only its bytes read.
  Status Skip(Type type, int depth = 0);

  // Counts `bytes` of memory that the decoder keeps beyond the bytes it read
  // (the bookkeeping of a decoded container entry) against the same budget
  // as the bytes read; fails as an over-long reply when the budget is spent.
  Status Charge(std::size_t bytes);

  int max_depth() const { return limits_.max_depth; }

 private:
  Status Fill(std::span<std::byte> out);
  // Fill for the fixed-size values: their bytes come straight from what is
  // at hand (the buffer, or the bytes in memory) when it holds them and the
  // budget allows, which is nearly always; Fill does everything else.
  template <std::size_t N>
  Status Take(std::byte (&out)[N]) {
    if (N <= limits_.max_message_bytes - consumed_) {
      if (from_memory_ && N <= memory_.size()) {
        std::memcpy(out, memory_.data(), N);
        memory_.remove_prefix(N);
        consumed_ += N;
        return {};
      }
      if (!from_memory_ && N <= buffer_len_ - buffer_pos_) {
        std::memcpy(out, buffer_ + buffer_pos_, N);
        buffer_pos_ += N;
        consumed_ += N;
        return {};
      }
    }
    return Fill(out);
  }

  Source source_;
  Limits limits_;
  std::string_view memory_;
  bool from_memory_ = false;
  std::size_t consumed_ = 0;
  std::byte buffer_[4096];
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_len_ = 0;
};

// The smallest number of bytes a value of `type` takes on the wire, or 0
// for a byte that names no type.
std::size_t MinBytes(Type type);

}  // namespace glent::osquery::thrift

#endif  // GLENT_INTERNAL_OSQUERY_THRIFT_BINARY_H_
