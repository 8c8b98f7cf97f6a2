// enrollui at a logoff or a shutdown on Windows. A console program that has
// loaded user32 (enrollui has, through shell32) no longer gets the console's
// logoff and shutdown events: the session's end reaches it only as the
// WM_QUERYENDSESSION and WM_ENDSESSION messages that the system sends to
// every top-level window. So enrollui keeps one hidden top-level window on a
// thread of its own to hear them.
#ifndef GLENT_CMD_ENROLLUI_SESSION_END_H_
#define GLENT_CMD_ENROLLUI_SESSION_END_H_

namespace glent::enrollui {

// The hidden window's class: the one thing outside the program (a test, a
// support engineer with a window spy) needs to find it.
inline constexpr wchar_t kSessionEndWindowClass[] = L"GlentEnrolluiSessionEnd";

// Starts the window's thread and returns at once, without waiting for the
// window: the runs that end at once must not pay for it. When the session
// ends (WM_ENDSESSION with wParam TRUE), `on_session_end` runs on that
// thread before the window procedure returns, since the system may end the
// process as soon as it has; `on_session_end` may end the process itself.
// If the thread or the window cannot be made, a session's end ends enrollui
// the system's way, as before.
void WatchSessionEnd(void (*on_session_end)());

}  // namespace glent::enrollui

#endif  // GLENT_CMD_ENROLLUI_SESSION_END_H_
