/*
 * Implements PipeTestServer with one overlapped named-pipe instance. Start creates the instance,
 * and creation fails if the name already exists. Server's constructor starts a thread that waits
 * for the client with ConnectNamedPipe, reads once and then acts according to the mode. Every
 * overlapped step goes through Await, which also wakes on stop_event_. That lets the destructor
 * set the event, cancel pending I/O and join before it closes both handles. received_ is shared
 * with Received under mu_.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/tests/pipe_test_server.h"

namespace glent::platform::testing {
namespace {

// Widens each byte to one wchar_t, which is correct only for ASCII text.
std::wstring Wide(std::string_view text) {
  return std::wstring(text.begin(), text.end());  // pipe names in tests are ASCII
}

class Server final : public PipeTestServer {
 public:
  Server(HANDLE pipe, Mode mode, std::string reply)
      : pipe_(pipe), mode_(mode), reply_(std::move(reply)) {
    // Manual-reset and initially unsignalled: once set it stays set, so every later wait in Serve
    // sees the stop.
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() override {
    SetEvent(stop_event_);
    // Cancelling pending I/O as well as setting the event unblocks whatever operation Serve has
    // under way.
    CancelIoEx(pipe_, nullptr);
    thread_.join();
    CloseHandle(pipe_);
    CloseHandle(stop_event_);
  }
  std::string Received() override {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  // Waits for an overlapped operation or the stop event; true when it ended.
  bool Await(OVERLAPPED& o) {
    HANDLE events[2] = {o.hEvent, stop_event_};
    const DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0) return true;
    CancelIoEx(pipe_, &o);
    DWORD n = 0;
    GetOverlappedResult(pipe_, &o, &n, TRUE);
    return false;
  }
  void Serve() {
    OVERLAPPED o{};
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // ERROR_PIPE_CONNECTED means the client connected before the call; ERROR_IO_PENDING sends the
    // wait through Await, and any other error leaves the pipe unconnected.
    bool connected = ConnectNamedPipe(pipe_, &o) != FALSE;
    if (!connected) {
      const DWORD code = GetLastError();
      connected = code == ERROR_PIPE_CONNECTED || (code == ERROR_IO_PENDING && Await(o));
    }
    if (connected && mode_ != Mode::kClose) {
      char buffer[4096];
      DWORD n = 0;
      // The event is manual-reset, so it must be reset before each new operation; otherwise Await
      // returns at once on the previous completion.
      ResetEvent(o.hEvent);
      bool read = ReadFile(pipe_, buffer, sizeof(buffer), nullptr, &o) != FALSE ||
                  GetLastError() == ERROR_IO_PENDING;
      // n receives the byte count of the completed read; a read that failed or was cancelled
      // leaves received_ empty.
      if (read && Await(o) && GetOverlappedResult(pipe_, &o, &n, FALSE)) {
        std::lock_guard lock(mu_);
        received_.assign(buffer, n);
      }
      if (mode_ == Mode::kReply) {
        ResetEvent(o.hEvent);
        if (WriteFile(pipe_, reply_.data(), static_cast<DWORD>(reply_.size()), nullptr, &o) ||
            GetLastError() == ERROR_IO_PENDING) {
          Await(o);
        }
        // Flushing waits until the client has read the reply, so the DisconnectNamedPipe below
        // does not throw it away.
        FlushFileBuffers(pipe_);
      } else if (mode_ == Mode::kTrickle) {
        for (std::size_t i = 0; i < reply_.size(); ++i) {
          ResetEvent(o.hEvent);
          if (!WriteFile(pipe_, reply_.data() + i, 1, nullptr, &o) &&
              GetLastError() != ERROR_IO_PENDING) {
            break;
          }
          if (!Await(o)) break;
          const DWORD interval = static_cast<DWORD>(kTrickleInterval.count());
          // Waiting on the stop event for the interval both spaces the bytes and ends the loop at
          // once when the server is stopped.
          if (WaitForSingleObject(stop_event_, interval) == WAIT_OBJECT_0) break;
        }
      } else {
        WaitForSingleObject(stop_event_, INFINITE);
      }
    }
    // Every path ends here, including kClose and a failed connect; this drops the client's
    // connection before the event is closed.
    DisconnectNamedPipe(pipe_);
    CloseHandle(o.hEvent);
  }

  HANDLE pipe_;
  HANDLE stop_event_ = nullptr;
  Mode mode_;
  std::string reply_;
  std::mutex mu_;
  std::string received_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PipeTestServer> PipeTestServer::Start(std::string_view name, Mode mode,
                                                      std::string reply) {
  HANDLE pipe = CreateNamedPipeW(
      Wide(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "CreateNamedPipeW failed: " << GetLastError();
    return nullptr;
  }
  return std::make_unique<Server>(pipe, mode, std::move(reply));
}

}  // namespace glent::platform::testing
