// The browser app window: a web page in a window of its own, shown by a
// Chromium-family browser (Google Chrome, Chromium, Microsoft Edge) started
// in app mode with a fresh profile and driven over its DevTools protocol.
//
//   Result<std::unique_ptr<UI>> ui = New(url, "", 800, 600, {});
//   if (ui) { (*ui)->Done().Receive(); (void)(*ui)->Close(); }
#ifndef GLENT_APPWINDOW_UI_H_
#define GLENT_APPWINDOW_UI_H_

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/error.h"

namespace glent::appwindow {

// The channel that closes when the browser process has ended. It carries no
// values: receivers only wait for it to close.
using DoneChannel = Channel<std::monostate>;

// The handle of one window. It belongs to the caller of New until Close.
class UI {
 public:
  virtual ~UI() = default;
  // Ends the browser (if it still runs) with every process it started,
  // waits until its process has ended and removes the temporary profile
  // folder, if New made one. Only a failure to remove that folder is
  // reported, after a few tries over about a second: the first entry that
  // stayed and how many more did. Returns at once when the browser has
  // already ended. Call it once; destroying a handle that was not closed
  // does the same.
  virtual Status Close() = 0;
  // Closed once the browser process has ended (the user closed the window,
  // the browser crashed, or Close ended it). Only receive from it.
  virtual DoneChannel& Done() = 0;
};

// Opens `url` in an app window of `width` by `height` pixels. An empty `url`
// opens an empty page. With an empty `dir` a temporary profile folder
// (prefix "enrollui") is made and later removed by Close; a given `dir` is
// used and left alone. `flags` are extra browser flags, added in order.
// Returns once the DevTools session is ready: attached to the page, the
// protocol domains enabled and the window known. On failure nothing is left
// behind: no browser process and no temporary profile folder.
Result<std::unique_ptr<UI>> New(std::string_view url, std::string_view dir, int width, int height,
                                const std::vector<std::string>& flags);

// For a program that was interrupted and is about to end: ends every
// browser that New started, with every process it started, and removes
// every temporary profile folder New made, as Close does, also while a New
// or a Close runs on another thread. Every later New fails. Safe from any
// thread; it returns when the clean-up is done (a few seconds at most).
void EndAllWindows();

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_UI_H_
