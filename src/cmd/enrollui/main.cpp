// enrollui: started by the agent's installation to begin the registration
// flow; see enrollui.h.
#include <chrono>
#include <thread>

#include "cmd/enrollui/app_window.h"
#include "cmd/enrollui/enrollui.h"
#include "cmd/enrollui/program_io.h"
#include "internal/helpers/logger.h"
#include "internal/telemetry/telemetry.h"

int main(int argc, char** argv) {
  // The libraries this program carries set up their process-wide state at
  // start. It is all in memory (no file, no network, no TLS), so the runs
  // that end at once stay as cheap as a bare process.
  glent::telemetry::Init();

  glent::enrollui::Deps deps{
      .make_logger = [] { return glent::helpers::NewLogger(glent::enrollui::kLoggerName); },
      .write_stdout = glent::enrollui::WriteStdout,
      .write_stderr = glent::enrollui::WriteStderr,
      .open_window = glent::enrollui::OpenAppWindow,
      .sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); },
  };
  return glent::enrollui::Run(glent::enrollui::ProgramArguments(argc, argv), deps);
}
