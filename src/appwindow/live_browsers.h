// What the window driver has made and not yet cleaned up: the browser
// processes it started and the temporary profile folders New made. An
// interrupted program ends them all at once through EndAllWindows (ui.h),
// from another thread than the one that made them, so every making and
// every removal goes through here.
#ifndef GLENT_APPWINDOW_LIVE_BROWSERS_H_
#define GLENT_APPWINDOW_LIVE_BROWSERS_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/process.h"

namespace glent::appwindow::live {

// Starts `cmd` and keeps it until Forget. Refused once EndAll has begun,
// so that no browser starts after the program's last clean-up.
Status StartBrowser(const std::shared_ptr<platform::Command>& cmd);
// The record that held `cmd` is gone; the process has been waited for.
void Forget(const platform::Command* cmd);

// A new temporary profile folder, kept until RemoveProfile. Refused once
// EndAll has begun.
Result<std::string> MakeProfile();
// Removes `dir` with everything in it, trying again for a moment when
// something still holds a file in it. Nothing is done when EndAll has
// taken the folder over, or for a folder that was never made here.
Status RemoveProfile(const std::string& dir);

// Ends every kept browser with everything it started and removes every
// kept profile, also those whose removal another thread has begun (it
// waits for them). Later starts and profiles are refused. Safe from any
// thread, at any time; for a program that is about to end.
void EndAll();

}  // namespace glent::appwindow::live

#endif  // GLENT_APPWINDOW_LIVE_BROWSERS_H_
