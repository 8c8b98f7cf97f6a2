// Process execution without a shell: prepare a command (program and argument
// list), bind it to a Context whose end kills the process, connect its
// standard streams, start, wait, or run it to completion collecting its
// standard output. Windows (process_win.cpp): CreateProcessW with a command
// line quoted so CommandLineToArgvW and the C runtime give every argument
// back exactly. Host (process_posix.cpp): posix_spawn over the mapped drive,
// the child leading its own process group so a kill reaches its children.
#ifndef GLENT_PLATFORM_PROCESS_H_
#define GLENT_PLATFORM_PROCESS_H_

#include <cstddef>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace glent::platform {

enum class StdStream {
  kInherit,  // the parent's stream
  kNull,     // the null device
  kPipe,     // a pipe the caller reads (ReadStdout / ReadStderr)
};

class Command {
 public:
  // `program` is resolved by LookPath (lookpath.h) when the command is
  // started; a path without extension runs the ".exe" file.
  Command(std::string program, std::vector<std::string> args);
  Command(Context context, std::string program, std::vector<std::string> args);
  Command(Command&&) noexcept;
  Command& operator=(Command&&) noexcept;
  ~Command();  // kills nothing; a started, unwaited child is left to run

  const std::string& program() const;
  const std::vector<std::string>& args() const;

  void SetStdin(StdStream mode);  // kInherit or kNull (default kNull)
  void SetStdout(StdStream mode);  // default kNull
  void SetStderr(StdStream mode);  // default kNull
  void SetWorkingDirectory(std::string dir);

  Status Start();
  // Process id once started.
  std::optional<long> Pid() const;
  // Reads from the child's standard output or error pipe (kPipe). Returns 0
  // bytes at end of stream.
  Result<std::size_t> ReadStdout(std::span<char> buffer);
  Result<std::size_t> ReadStderr(std::span<char> buffer);
  // Waits for the end. A non-zero exit gives "exit status N" (kExitStatus);
  // a process killed because its context ended gives an error of kind
  // kDeadlineExceeded. Either way the process has ended on return.
  Status Wait();
  // Forced end of the process (and, on the host, of its process group).
  Status Kill();
  // Start, collect all of standard output while draining it, and Wait.
  Result<std::string> Output();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_PROCESS_H_
