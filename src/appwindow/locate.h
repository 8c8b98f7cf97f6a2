// Finding the browser executable to start.
#ifndef GLENT_APPWINDOW_LOCATE_H_
#define GLENT_APPWINDOW_LOCATE_H_

#include <functional>
#include <string>

namespace glent::appwindow {

// The browser executable: the file named by ENROLLUICHROME when its status
// can be read, else the first installed Chrome, Chromium or Edge from the
// usual install folders (LocalAppData, ProgramFiles, ProgramFiles(x86)).
// A candidate counts as installed unless its status says that nothing is
// there (see LocateChrome's comment for the errors that count).
// Empty when none qualifies.
std::string LocateChrome();

// What New asks for the executable, once per call, just before it starts
// the browser. Holds LocateChrome.
extern std::function<std::string()> browserLocator;

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_LOCATE_H_
