/*
 * Runs the enrollui command: it parses the arguments, ends at once for a parse exit or a non-empty
 * --skip, then reads the device UUID file with retries and opens the registration page for it in a
 * browser window until that window is done. Each failure becomes one log line and status 0, and
 * the logger is made only when the first line is logged. The window is closed on every return once
 * it exists.
 */
#include "cmd/enrollui/enrollui.h"

#include <optional>
#include <utility>
#include <variant>

#include "cmd/enrollui/command_line.h"
#include "internal/cli/cli.h"
#include "internal/helpers/filesystem.h"
#include "internal/helpers/paths.h"
#include "internal/helpers/retry.h"
#include "internal/regions/endpoints.h"
#include "platform/path.h"

namespace glent::enrollui {
namespace {

// One read of the UUID file: its bytes, or why there are none yet.
Result<std::string> readUuidOnce(const std::string& path) {
  helpers::BoundedRead read = helpers::BoundedReadFile(path, kUuidSizeLimit);
  if (read.error) return Fail(std::move(*read.error));
  // An empty file counts as not written yet, so it fails and the retry loop reads again.
  if (read.bytes.empty()) return Fail("no uuid detected");
  return std::move(read.bytes);
}

}  // namespace

std::string RegistrationAddress(std::string_view uuid) {
  std::string address = regions::GlentURL();
  // For uuid "late" this gives GlentURL() followed by "/agent/register?uuid=late".
  address.append(kRegisterPath).append(uuid);
  return address;
}

int Run(const std::vector<std::string>& args, const Deps& deps) {
  std::shared_ptr<helpers::Logger> logger;
  // Makes the logger on first use only, so runs that end quietly never build one.
  auto log = [&]() -> helpers::Logger& {
    if (!logger) logger = deps.make_logger();
    return *logger;
  };

  auto parsed = ParseArgs(kUsage, cli::FormatVersion(), args);
  if (!parsed) {
    log().Error(parsed.error(), "msg", "failed to read args");
    // Parse failures are logged but still end with status 0.
    return 0;
  }
  if (const ParseExit* exit = std::get_if<ParseExit>(&*parsed)) {
    if (!exit->out.empty()) deps.write_stdout(exit->out);
    if (!exit->err.empty()) deps.write_stderr(exit->err);
    return exit->status;
  }
  const ParsedArgs& options = std::get<ParsedArgs>(*parsed);
  if (!options.skip) {
    log().Error(Error("--skip has no text value"), "msg", "failed to read skip arg");
    return 0;
  }
  // Any value at all means that the caller wants nothing done.
  if (!options.skip->empty()) return 0;

  const std::string path = platform::JoinPath(helpers::kDataFolder, helpers::kUuidFileName);
  std::string uuid;
  // Retries through deps.sleep, so tests can skip the real pauses; uuid is set only by a
  // successful read.
  const Status read = helpers::retryWithSleep(
      [&]() -> Status {
        Result<std::string> once = readUuidOnce(path);
        if (!once) return Fail(std::move(once.error()));
        uuid = std::move(*once);
        return {};
      },
      kUuidReadAttempts, kUuidReadPause, deps.sleep);
  if (!read) {
    log().Error(read.error(), "msg", "failed to read uuid");
    return 0;
  }

  Result<std::unique_ptr<Window>> window =
      deps.open_window(RegistrationAddress(uuid), kWindowWidth, kWindowHeight);
  if (!window) {
    log().Error(window.error(), "msg", "enrollui unavailable");
    return 0;
  }
  // A success that holds a null pointer is a failure too; WaitDone could not be called on it.
  if (!*window) {
    log().Error(Error("no window"), "msg", "enrollui unavailable");
    return 0;
  }
  // The window is closed on every way out from here on: the browser and
  // its temporary profile must not outlive this program.
  struct CloseOnExit {
    Window& window;
    // The Close status is dropped: nothing is left to report it to on the way out.
    ~CloseOnExit() { (void)window.Close(); }
  } close_on_exit{**window};
  (*window)->WaitDone();
  return 0;
}

}  // namespace glent::enrollui
