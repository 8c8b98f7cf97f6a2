// The enrollui command: reads the device UUID that the agent wrote to the
// data folder and opens the web application's registration page for it in
// a browser app window, then stays until the browser has ended.
//
// The browser window is reached through Window and OpenWindow, so the flow
// runs in tests without a browser; the program wires the real window driver.
#ifndef GLENT_CMD_ENROLLUI_ENROLLUI_H_
#define GLENT_CMD_ENROLLUI_ENROLLUI_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/helpers/logger.h"

namespace glent::enrollui {

inline constexpr std::string_view kLoggerName = "enrollui";
// The UUID file in the data folder, its size limit and how it is waited for
// (the agent may still be writing it when the installer starts us).
inline constexpr std::int64_t kUuidSizeLimit = 10000;
inline constexpr unsigned kUuidReadAttempts = 10;
inline constexpr std::chrono::seconds kUuidReadPause{1};
inline constexpr std::string_view kRegisterPath = "/agent/register?uuid=";
inline constexpr int kWindowWidth = 800;
inline constexpr int kWindowHeight = 600;

// An open browser app window.
class Window {
 public:
  virtual ~Window() = default;
  // Blocks until the browser process has ended (the user closed the
  // window, or the browser ended for another reason).
  virtual void WaitDone() = 0;
  // Ends the browser, waits for its end and removes the temporary profile.
  virtual Status Close() = 0;
};

// Opens `url` in a new app window of `width` by `height` pixels with a
// temporary profile and no extra browser flags.
using OpenWindow =
    std::function<Result<std::unique_ptr<Window>>(const std::string& url, int width, int height)>;

// What the command needs from the outside.
struct Deps {
  // Called at most once, when the first line is to be logged: making the
  // logger is left out of the runs that log nothing.
  std::function<std::shared_ptr<helpers::Logger>()> make_logger;
  std::function<void(std::string_view)> write_stdout;
  std::function<void(std::string_view)> write_stderr;
  OpenWindow open_window;
  // The pause between two reads of the UUID file.
  std::function<void(std::chrono::nanoseconds)> sleep;
};

// Runs the command on `args` (the arguments after the program name) and
// returns the exit status: 1 for a command-line error, else 0. Every other
// failure is one log line ("msg" and the error).
int Run(const std::vector<std::string>& args, const Deps& deps);

// The registration page of the device `uuid`: the web application's address,
// "/agent/register?uuid=" and the UUID as it is (neither trimmed nor escaped).
std::string RegistrationAddress(std::string_view uuid);

}  // namespace glent::enrollui

#endif  // GLENT_CMD_ENROLLUI_ENROLLUI_H_
