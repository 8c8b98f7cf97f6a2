/*
 * Gives the program's arguments and writes raw bytes to standard output and error, retrying
 * partial writes.
 */
#include <unistd.h>

#include <cerrno>

#include "cmd/enrollui/program_io.h"

namespace glent::enrollui {
namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried.
    if (n < 0 && errno == EINTR) continue;
    // Zero or any other error drops the rest of the bytes.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void WriteStdout(std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); }
void WriteStderr(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

}  // namespace glent::enrollui
