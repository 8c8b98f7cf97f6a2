// A browser that never comes up: records the arguments it was started with
// in the file named by ENROLLUI_STANDIN_RECORD (one argument a line, as
// lower-case hex of its UTF-8 bytes, so line feeds and blanks stay exact)
// and exits with status 3 without announcing a DevTools endpoint, as a
// browser that fails at start does.
#include <string>
#include <string_view>
#include <vector>

#include "cmd/enrollui/program_io.h"
#include "common/hex_arguments.h"
#include "platform/env.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  std::string record;
  for (const std::string& arg : glent::enrollui::ProgramArguments(argc, argv)) {
    record.append(standin::Hex(arg)).push_back('\n');
  }
  if (const auto path = glent::platform::GetEnv("ENROLLUI_STANDIN_RECORD");
      path && !path->empty()) {
    if (!glent::platform::WriteFile(*path, record)) return 2;
  }
  glent::enrollui::WriteStderr("standin browser: not starting\n");
  return 3;
}
