// Host pieces of the logger: standard error and the program path.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "internal/helpers/logger_internal.h"

namespace glent::helpers {
namespace {

class StandardError final : public LogDestination {
 public:
  void Write(std::string_view line) override {
    // One write(2) per line; only a partial write (a full pipe, a signal)
    // takes another round. Errors are dropped: logging must not fail.
    while (!line.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

// The first command-line argument, as the process was started.
const std::string& ProgramArgument() {
  static const std::string* argument = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return new std::string(all.substr(0, all.find('\0')));
  }();
  return *argument;
}

}  // namespace

std::shared_ptr<LogDestination> StandardErrorDestination() {
  static const std::shared_ptr<LogDestination> destination = std::make_shared<StandardError>();
  return destination;
}

std::string lastErrorTimePath(std::string_view name) {
  // On the host the program path is a host path, so host rules apply.
  const std::string& program = ProgramArgument();
  const std::size_t slash = program.rfind('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : program.substr(0, slash);
  if (folder.back() != '/') folder.push_back('/');
  folder.append("lastErrorTime-").append(name);
  return folder;
}

}  // namespace glent::helpers
