// The real browser app window behind enrollui's Window.
#ifndef GLENT_CMD_ENROLLUI_APP_WINDOW_H_
#define GLENT_CMD_ENROLLUI_APP_WINDOW_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "cmd/enrollui/enrollui.h"

namespace glent::enrollui {

// Opens `url` with the window driver: a temporary profile, no extra flags.
// The driver's error comes back unchanged.
Result<std::unique_ptr<Window>> OpenAppWindow(const std::string& url, int width, int height);

}  // namespace glent::enrollui

#endif  // GLENT_CMD_ENROLLUI_APP_WINDOW_H_
