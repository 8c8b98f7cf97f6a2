// enrollui: started by the agent's installation to begin the registration
// flow; see enrollui.h.
#include <chrono>
#include <thread>

#include "appwindow/ui.h"
#include "cmd/enrollui/app_window.h"
#include "cmd/enrollui/enrollui.h"
#include "cmd/enrollui/interrupt.h"
#include "cmd/enrollui/program_io.h"
#include "internal/helpers/logger.h"
#include "internal/telemetry/telemetry.h"

int main(int argc, char** argv) {
  // First, before any other thread starts: an interrupt ends the browser and
  // removes its profile as the program's own end does. Without it the
  // program still works; an interrupt then ends it the system's way.
  (void)glent::enrollui::HandleInterrupts(glent::appwindow::EndAllWindows);

  // The libraries this program carries set up their process-wide state at
  // start. It is all in memory (no file, no network, no TLS), so the runs
  // that end at once stay as cheap as a bare process.
  glent::telemetry::Init();

  glent::enrollui::Deps deps{
      .make_logger = [] { return glent::helpers::NewLogger(glent::enrollui::kLoggerName); },
      .write_stdout = glent::enrollui::WriteStdout,
      .write_stderr = glent::enrollui::WriteStderr,
      .open_window =
          [](const std::string& url, int width, int height) {
            auto window = glent::enrollui::OpenAppWindow(url, width, height);
            // An interrupt ends the browser under the start-up: that is no
            // failure to log.
            if (!window) glent::enrollui::WaitIfInterrupted();
            return window;
          },
      .sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); },
  };
  const int status = glent::enrollui::Run(glent::enrollui::ProgramArguments(argc, argv), deps);
  glent::enrollui::EndUnlessInterrupted();
  return status;
}
