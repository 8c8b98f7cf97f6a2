// A one-connection pipe server for the pipe transport's tests, on the same
// name space as DialPipe: a real named pipe on Windows (also under Wine), the
// mapped Unix socket on the host. It serves on a thread of its own.
#ifndef GLENT_PLATFORM_TESTS_PIPE_TEST_SERVER_H_
#define GLENT_PLATFORM_TESTS_PIPE_TEST_SERVER_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace glent::platform::testing {

class PipeTestServer {
 public:
  enum class Mode {
    kReply,  // read what arrives (at least one byte), then write `reply` and close
    kHang,   // read what arrives, then write nothing until stopped
    kClose,  // close the connection at once
    // read what arrives, then write `reply` one byte every kTrickleInterval
    // (a peer that is never silent long enough for a read to time out)
    kTrickle,
  };
  static constexpr std::chrono::milliseconds kTrickleInterval{20};
  // Listens on `name` ("\\.\pipe\NAME") for one connection. Returns null and
  // fails the calling test when it cannot.
  static std::unique_ptr<PipeTestServer> Start(std::string_view name, Mode mode,
                                               std::string reply = {});
  virtual ~PipeTestServer() = default;
  // What the client sent before the server answered.
  virtual std::string Received() = 0;
};

}  // namespace glent::platform::testing

#endif  // GLENT_PLATFORM_TESTS_PIPE_TEST_SERVER_H_
