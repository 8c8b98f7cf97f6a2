// glent-doctor: runs the installation health checkups and reports them.
//
//   glent-doctor [--pretty | --json]
//   glent-doctor --bundle PATH | --bundle-list
//
// Plain: each checkup's title, its report lines and, when it failed, its
// hint. --pretty: the decorated lines, coloured when standard output is a
// terminal and NO_COLOR is not set. --json: one JSON object per checkup and
// line ({"title", "passed", "lines", "hint" when failed}) for fleet tooling;
// credentials are masked as in the plain report. --bundle: the support
// bundle (internal/bundle), one zip archive at PATH; --bundle-list: what it
// would hold, collecting nothing. The exit status is what scripts rely on
// (kUsage below says it to the user).
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "doctor.h"
#include "internal/bundle/bundle.h"
#include "internal/cli/checkups.h"
#include "internal/cli/report.h"
#include "platform/env.h"
#include "terminal.h"

#if defined(GLENT_TEST_HOOKS)
#include <chrono>
#include <cstdlib>

#include "internal/bundle/bundle_testing.h"
#include "internal/cli/checkups_testing.h"
#include "internal/http/http_testing.h"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: glent-doctor [--pretty | --json]\n"
    "       glent-doctor --bundle PATH\n"
    "       glent-doctor --bundle-list\n"
    "\n"
    "Runs the eight installation health checkups and reports them.\n"
    "  --pretty       decorated lines, coloured on a terminal unless NO_COLOR is set\n"
    "  --json         one JSON object per checkup and line\n"
    "  --bundle PATH  writes a support bundle, one .zip archive at PATH (a new file,\n"
    "                 readable only by you and Administrators, at most 20 MiB), with\n"
    "                 the checkups and what support needs; secrets are masked\n"
    "  --bundle-list  prints what a bundle would hold, item by item; collects nothing\n"
    "\n"
    "Exit status:\n"
    "  0  every checkup passed; with --bundle: the archive was written, whatever the\n"
    "     checkups found\n"
    "  1  a checkup failed\n"
    "  2  the doctor could not run: a bad option, or output that cannot be written\n"
    "     (standard output, or the archive with --bundle)\n";

// Set once a write to standard output fails (a closed pipe, a full disk):
// the report did not reach its reader, so the run cannot count as one.
bool g_output_failed = false;

void WriteOut(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) g_output_failed = true;
  if (std::fflush(stdout) != 0) g_output_failed = true;
}

#if defined(GLENT_TEST_HOOKS)
// Test builds only: GLENT_TEST_CONNECT_TO="host=port,..." sends the agent
// API hosts to loopback test servers, as the library's own tests do.
void ApplyTestConnectTo() {
  const std::optional<std::string> redirects = glent::platform::GetEnv("GLENT_TEST_CONNECT_TO");
  if (!redirects) return;
  std::string_view rest = *redirects;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      glent::helpers::testing::SetConnectTo(item.substr(0, eq),
                                            std::atoi(std::string(item.substr(eq + 1)).c_str()));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// Test builds only: GLENT_TEST_HTTP_TIMEOUT_MS=N gives the server checkups'
// clients N ms to connect and N ms of stall, so tests can meet a silent
// peer without waiting the real limits out.
void ApplyTestHttpTimeout() {
  const std::optional<std::string> ms = glent::platform::GetEnv("GLENT_TEST_HTTP_TIMEOUT_MS");
  if (!ms) return;
  glent::helpers::ClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(std::atoi(ms->c_str()));
  options.stall_timeout = options.connect_timeout;
  glent::cli::testing::SetClientOptions(options);
  glent::bundle::testing::ApiTimeout() = options.connect_timeout;
}
#endif

// The checkups' --json report, kept for the bundle.
std::string g_checkups_json;
void Keep(std::string_view text) { g_checkups_json.append(text); }

int Usage(const char* problem) {
  std::fprintf(stderr, "glent-doctor: %s\n%.*s", problem, static_cast<int>(kUsage.size()),
               kUsage.data());
  return 2;
}

int WriteBundle(const std::string& path) {
  glent::bundle::Inputs inputs;
  inputs.checkups_json = [] {
    g_checkups_json.clear();
    (void)glent::doctor::RunDoctor(glent::cli::Checkups(), glent::doctor::Format::kJson, Keep);
    return g_checkups_json;
  };
  glent::Result<glent::bundle::Written> written = glent::bundle::WriteBundle(path, inputs);
  if (!written) {
    std::fprintf(stderr, "glent-doctor: no bundle written: %s\n",
                 written.error().message().c_str());
    return 2;
  }
  std::string report = "Support bundle written to " + path + " (" + std::to_string(written->bytes) +
                       " bytes, " + std::to_string(written->members) + " members";
  if (written->failed > 0) report += ", " + std::to_string(written->failed) + " with an error";
  if (written->left_out > 0) {
    report += ", " + std::to_string(written->left_out) + " left out at the size limit";
  }
  report += ").\nLook inside before sending it: its manifest.json lists every member.\n";
  WriteOut(report);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool pretty = false;
  bool json = false;
  bool bundle_list = false;
  std::optional<std::string> bundle;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--pretty") {
      pretty = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--bundle-list") {
      bundle_list = true;
    } else if (arg == "--bundle" || arg.starts_with("--bundle=")) {
      if (bundle) return Usage("--bundle given twice");
      if (arg == "--bundle") {
        if (i + 1 == argc) return Usage("--bundle needs the path of the archive");
        bundle = argv[++i];
      } else {
        bundle = std::string(arg.substr(9));
      }
      if (bundle->empty()) return Usage("--bundle needs the path of the archive");
    } else if (arg == "-h" || arg == "--help") {
      WriteOut(kUsage);
      return g_output_failed ? 2 : 0;
    } else {
      return Usage(("unknown option " + std::string(arg)).c_str());
    }
  }
  if (pretty && json) return Usage("--pretty and --json exclude each other");
  if ((bundle || bundle_list) && (pretty || json)) {
    return Usage("--bundle and --bundle-list take no report format");
  }
  if (bundle && bundle_list) return Usage("--bundle and --bundle-list exclude each other");
  if (bundle_list) {
    // Only the plan: nothing is read, asked or written.
    WriteOut(glent::bundle::DescribeItems(glent::bundle::Items({})));
    return g_output_failed ? 2 : 0;
  }
#if defined(GLENT_TEST_HOOKS)
  ApplyTestConnectTo();
  ApplyTestHttpTimeout();
#endif
  if (bundle) {
    (void)glent::doctor::PrepareStdout(false);
    const int status = WriteBundle(*bundle);
    glent::doctor::RestoreStdout();
    return status;
  }
  const std::optional<std::string> no_color = glent::platform::GetEnv("NO_COLOR");
  const bool colour = glent::doctor::PrepareStdout(pretty && (!no_color || no_color->empty()));
  glent::doctor::Format format = glent::doctor::Format::kPlain;
  if (pretty) {
    glent::cli::SetColorizer(colour ? glent::cli::AnsiColorizer() : glent::cli::PlainColorizer());
    format = glent::doctor::Format::kPretty;
  } else if (json) {
    format = glent::doctor::Format::kJson;
  }
  const int status = glent::doctor::RunDoctor(glent::cli::Checkups(), format, WriteOut);
  // The console as it was (exit() and Ctrl+C do the same, see terminal.h).
  glent::doctor::RestoreStdout();
  if (g_output_failed) {
    std::fprintf(stderr, "glent-doctor: cannot write the report to standard output\n");
    return 2;
  }
  return status;
}
