// Named pipes on Windows. The handle is opened for overlapped I/O so that
// every read and write can be abandoned when its time is up (CancelIoEx),
// and with SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION so that the
// server at the other end can learn who called but never impersonate the
// caller.
#include <windows.h>

#include <chrono>

#include "platform/pipe.h"
#include "platform/utf16_win.h"

namespace glent::platform {
namespace {

using Clock = std::chrono::steady_clock;

Error TimeoutError() { return Error("i/o timeout", ErrorKind::kDeadlineExceeded); }

Error CodeError(DWORD code) { return Error(win::Win32ErrorText(code), win::Win32ErrorKind(code)); }

DWORD Millis(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  if (timeout.count() >= static_cast<long long>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(timeout.count());
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// What one overlapped operation came to: bytes moved, or a Win32 error
// code, or the time-out.
struct Outcome {
  DWORD transferred = 0;
  DWORD code = ERROR_SUCCESS;
  bool timed_out = false;
};

// Runs one overlapped operation started by `start` and waits for it at most
// `timeout`; on time-out the operation is cancelled and waited for, so the
// buffer is no longer in use when this returns.
template <typename Start>
Outcome Overlapped(HANDLE handle, std::chrono::milliseconds timeout, Start start) {
  Outcome outcome;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) {
    outcome.code = GetLastError();
    return outcome;
  }
  if (!start(&overlapped)) {
    outcome.code = GetLastError();
    if (outcome.code == ERROR_IO_PENDING) {
      outcome.code = ERROR_SUCCESS;
      if (WaitForSingleObject(overlapped.hEvent, Millis(timeout)) != WAIT_OBJECT_0) {
        CancelIoEx(handle, &overlapped);
        outcome.timed_out = true;
      }
    }
  }
  if (outcome.code == ERROR_SUCCESS) {
    // After a cancel this waits for the operation to end; one that completed
    // meanwhile still counts.
    if (GetOverlappedResult(handle, &overlapped, &outcome.transferred, TRUE)) {
      outcome.timed_out = false;
    } else {
      outcome.code = GetLastError();
    }
  }
  CloseHandle(overlapped.hEvent);
  return outcome;
}

}  // namespace

void PipeConnection::Close() {
  if (handle_ != -1) {
    CloseHandle(AsHandle(handle_));
    handle_ = -1;
  }
}

Result<std::size_t> PipeConnection::Read(std::span<std::byte> buffer,
                                         std::chrono::milliseconds timeout) {
  if (handle_ == -1) return Fail("use of closed pipe");
  HANDLE handle = AsHandle(handle_);
  const DWORD size = buffer.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buffer.size());
  const Outcome n = Overlapped(handle, timeout, [&](OVERLAPPED* o) {
    return ReadFile(handle, buffer.data(), size, nullptr, o) != FALSE;
  });
  if (n.timed_out) return Fail(TimeoutError());
  // The server closed its end: the stream has ended.
  if (n.code == ERROR_BROKEN_PIPE || n.code == ERROR_PIPE_NOT_CONNECTED) return std::size_t{0};
  // A message longer than the buffer: the rest comes with the next read.
  if (n.code != ERROR_SUCCESS && n.code != ERROR_MORE_DATA) return Fail(CodeError(n.code));
  return static_cast<std::size_t>(n.transferred);
}

Status PipeConnection::WriteAll(std::span<const std::byte> bytes,
                                std::chrono::milliseconds timeout) {
  if (handle_ == -1) return Fail("use of closed pipe");
  HANDLE handle = AsHandle(handle_);
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const DWORD size = bytes.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(bytes.size());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Fail(TimeoutError());
    const Outcome n = Overlapped(handle, left, [&](OVERLAPPED* o) {
      return WriteFile(handle, bytes.data(), size, nullptr, o) != FALSE;
    });
    if (n.timed_out) return Fail(TimeoutError());
    if (n.code != ERROR_SUCCESS) return Fail(CodeError(n.code));
    if (n.transferred == 0) return Fail(TimeoutError());
    bytes = bytes.subspan(n.transferred);
  }
  return {};
}

Result<PipeConnection> DialPipe(std::string_view name, std::chrono::milliseconds timeout) {
  Result<std::wstring> wide = win::Utf8ToUtf16(name);
  if (!wide) return Fail(wide.error());
  if (wide->find(L'\0') != std::wstring::npos) {
    return Fail("invalid pipe name", ErrorKind::kInvalidArgument);
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    HANDLE handle = CreateFileW(
        wide->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return PipeConnection(reinterpret_cast<std::intptr_t>(handle));
    }
    const DWORD code = GetLastError();
    // Every instance busy: wait for one to be free, within the time left.
    // Anything else (no such pipe above all) fails at once.
    if (code != ERROR_PIPE_BUSY) return Fail(CodeError(code));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Fail(TimeoutError());
    if (!WaitNamedPipeW(wide->c_str(), Millis(left)) && GetLastError() == ERROR_SEM_TIMEOUT) {
      return Fail(TimeoutError());
    }
  }
}

}  // namespace glent::platform
