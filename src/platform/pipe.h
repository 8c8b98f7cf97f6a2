// A client connection to a local named pipe, "\\.\pipe\NAME". On Windows it
// is the named pipe itself (pipe_win.cpp); on the host it is the Unix socket
// that the path mapping gives the pipe, $GLENT_SYSROOT/pipe/NAME
// (pipe_posix.cpp). Both carry a byte stream in both directions.
//
// Each call is bounded in time on its own: connecting by the timeout given
// to DialPipe, a read or a write by the timeout given to that call. Nothing
// bounds a sequence of calls: a peer that sends one byte just before each
// read would time out keeps a caller that reads in a loop busy for as long as
// it likes. A caller that reads until a message is whole therefore keeps a
// deadline of its own and passes each call the time that is left.
#ifndef GLENT_PLATFORM_PIPE_H_
#define GLENT_PLATFORM_PIPE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform {

class PipeConnection {
 public:
  PipeConnection() = default;
  PipeConnection(PipeConnection&& other) noexcept;
  PipeConnection& operator=(PipeConnection&& other) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  ~PipeConnection();

  bool is_open() const;

  // One read of at most buffer.size() bytes; 0 when the peer closed its end.
  // Fails with "i/o timeout" (kDeadlineExceeded) when nothing arrived within
  // `timeout`.
  Result<std::size_t> Read(std::span<std::byte> buffer, std::chrono::milliseconds timeout);
  // Writes all of `bytes` within `timeout` for the whole call; fails with
  // "i/o timeout" (kDeadlineExceeded) when the peer took less by then.
  Status WriteAll(std::span<const std::byte> bytes, std::chrono::milliseconds timeout);
  // Closes the connection; later calls fail. Idempotent.
  void Close();

 private:
  friend Result<PipeConnection> DialPipe(std::string_view, std::chrono::milliseconds);
  explicit PipeConnection(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // HANDLE or socket descriptor
  // The host's socket: the receive and send time-outs last set on it, in
  // milliseconds (-1: none yet). Callers mostly pass the same limit to
  // every call, and setting it again would cost a system call each time.
  // Unused on Windows.
  std::int64_t read_timeout_ms_ = -1;
  std::int64_t write_timeout_ms_ = -1;
};

// Connects to the pipe named `name` ("\\.\pipe\glent.em"). A pipe that does
// not exist fails at once (kNotFound); a pipe whose instances are all busy is
// waited for until `timeout` has passed. On Windows the connection is opened
// for identification only (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION),
// so the server at the other end cannot act under the caller's identity.
// The error's message is the system's text alone; callers name the pipe.
Result<PipeConnection> DialPipe(std::string_view name, std::chrono::milliseconds timeout);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_PIPE_H_
