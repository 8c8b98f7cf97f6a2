// docopt.cpp as this project builds it. Debian's source is compiled
// unchanged, with two differences made from outside:
//
// - Its <iostream> is replaced by <istream> and <ostream> plus the two
//   stream declarations it names. Including <iostream> puts a static
//   std::ios_base::Init in the unit, which sets up the standard streams
//   and every facet of the classic locale when the program starts: about
//   a quarter of a millisecond, paid by each run of enrollui, including
//   the installer's `--skip=x` run that never parses a command line.
// - The one function that writes to those streams, docopt::docopt() (it
//   prints the usage and calls std::exit), is renamed here. Other units
//   still see docopt.h's declaration of docopt::docopt, so calling it
//   anywhere fails at link time rather than writing to streams that were
//   never set up. Our callers use docopt::docopt_parse and print through
//   their own output.
#include <istream>
#include <ostream>

#define _GLIBCXX_IOSTREAM 1
namespace std {
extern ostream cout;
extern ostream cerr;
}  // namespace std

#define docopt(...) docopt_unused_needs_ios_init(__VA_ARGS__)
#include <docopt/docopt.cpp>
#undef docopt
