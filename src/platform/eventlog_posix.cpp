// Event Log stand-in: JSON lines in the mapped Application log file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/errno_posix.h"
#include "platform/eventlog.h"
#include "platform/host_path.h"

namespace glent::platform {

namespace {

// Writes each event as one JSON line appended to a file. It holds no descriptor between writes:
// each Write opens, appends and closes.
class HostEventLog : public EventLog {
 public:
  HostEventLog(std::string source, std::string file)
      : source_(std::move(source)), file_(std::move(file)) {}

  Status Write(EventType type, std::uint32_t event_id, std::string_view message) override {
    nlohmann::json line{{"source", source_},
                        {"type", static_cast<int>(type)},
                        {"id", event_id},
                        {"message", std::string(message)}};
    // Invalid UTF-8 in a message is replaced rather than refused.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // O_APPEND puts each write at the file's current end even while other processes append to it;
    // O_CREAT lets the first event create the file.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("write event log: " + ErrnoText(errno), ErrnoKind(errno));
    const ssize_t n = ::write(fd, text.data(), text.size());
    // Saved before close, which may change errno.
    const int write_errno = errno;
    ::close(fd);
    // A short write that set no error is reported as EIO, because errno does not describe it.
    if (n != static_cast<ssize_t>(text.size())) {
      return Fail("write event log: " + ErrnoText(n < 0 ? write_errno : EIO));
    }
    return {};
  }

 private:
  std::string source_;
  std::string file_;
};

}  // namespace

Result<std::unique_ptr<EventLog>> EventLog::Open(std::string_view source) {
  auto sysroot = Sysroot();
  if (!sysroot) return Fail(sysroot.error());
  const std::filesystem::path folder =
      std::filesystem::path(*sysroot) / "Windows/System32/winevt/Logs";
  std::error_code ec;
  // The folder is made once, at Open, so Write only opens the file; if the folder is removed
  // later, Write fails.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail("open event log: " + ErrnoText(ec.value()), ErrnoKind(ec.value()));
  return std::unique_ptr<EventLog>(
      new HostEventLog(std::string(source), (folder / "Application.jsonl").string()));
}

}  // namespace glent::platform
