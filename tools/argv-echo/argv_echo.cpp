// argv-echo: prints each argument it received after the program name, one a
// line, as lower-case hex of its UTF-8 bytes (an empty argument gives an
// empty line). Hex keeps blanks, quotes, backslashes and non-ASCII text
// exact, so a test can compare what a child really got with what it passed.
#include <cstdio>
#include <string>

#include "common/hex_arguments.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Text mode would turn each "\n" into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  for (const std::string& arg : standin::Arguments(argc, argv)) {
    const std::string line = standin::Hex(arg) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
