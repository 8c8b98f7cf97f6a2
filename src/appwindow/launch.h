// The start-up of a browser window, below New: the flag list and the
// sequence from process start to a ready DevTools session.
#ifndef GLENT_APPWINDOW_LAUNCH_H_
#define GLENT_APPWINDOW_LAUNCH_H_

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appwindow/chrome.h"
#include "base/error.h"

namespace glent::appwindow {

// The flags every window starts with, in order; New copies them.
extern const std::array<std::string_view, 26> defaultFlags;

inline constexpr std::string_view kEmptyPage = "data:text/html,<html></html>";
inline constexpr std::string_view kDevToolsOrigin = "http://127.0.0.1";

// How long the start-up may take, from process start to a ready session.
// There is no other limit on the waits of the start-up (the announcement,
// the target, the attach reply, the start-up commands' replies); when it
// passes, the browser is ended and the socket closed, which ends every one
// of them. The connect and handshake with the DevTools endpoint, whose
// listener need not be the browser's, end at the same moment by themselves.
inline constexpr std::chrono::seconds kStartupTimeout{60};
// The limit New gives the start-up: kStartupTimeout, shorter in tests.
extern std::chrono::milliseconds startupLimit;

// The browser's arguments for New: the default flags, the page in app mode,
// the profile folder, the window size, `extra` in order, and a DevTools
// port of the browser's choosing.
std::vector<std::string> buildFlags(std::string_view url, std::string_view dir, int width,
                                    int height, const std::vector<std::string>& extra);

// The start-up once the browser process runs: reads its DevTools address
// from standard error, connects, finds and attaches to the page, starts the
// read task, enables the protocol domains and, unless "--headless" is among
// `flags`, looks up the window. On error the caller ends the browser.
Status runStartup(chrome& c, const std::vector<std::string>& flags);
using StartupSteps = std::function<Status(chrome&, const std::vector<std::string>&)>;

// Starts `executable` with `flags` as its arguments (standard input and
// output on the null device, standard error piped) and runs `steps` on it
// within `startup_timeout`. When the limit passes, the browser is ended and
// the start-up fails, however far it got; the connect and handshake with the
// DevTools endpoint end at the limit as well, as its listener need not be
// the browser's. On failure the browser process
// has been ended and waited for. `steps` is runStartup but in tests.
Result<std::unique_ptr<chrome>> newChromeWithArgs(
    const std::string& executable, const std::vector<std::string>& flags,
    std::chrono::milliseconds startup_timeout = kStartupTimeout,
    const StartupSteps& steps = runStartup);

class UI;
// The session behind a window New returned (nullptr for another UI), for
// the driver's own tests and tools.
chrome* sessionOf(UI& window);

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_LAUNCH_H_
