// The Windows side: the servers run on the host, started by the ctest
// fixture (tools/test-https-server/fixture.sh), which wrote their ports and
// CA certificates to GLENT_TEST_HTTPS_SERVER_DIR (a Z: path under Wine).
#include <gtest/gtest.h>
// <psapi.h> builds on <windows.h>.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "internal/http/tests/test_server.h"

namespace glent::helpers::http_test {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

[[noreturn]] void NoServers(const std::string& why) {
  ADD_FAILURE() << "the test HTTPS servers are not running (" << why
                << "); ctest starts them with the fixture test http_test_server_start, "
                   "which needs the host build's glent-test-https-server";
  std::abort();
}

}  // namespace

const ServerInfo& Servers() {
  static const ServerInfo info = [] {
    const std::string dir = GLENT_TEST_HTTPS_SERVER_DIR;
    std::map<std::string, int> ports;
    std::istringstream state(ReadText(dir + "/state"));
    for (std::string line; std::getline(state, line);) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) ports[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    ServerInfo result;
    result.good = ports["good_port"];
    result.other_ca = ports["other_ca_port"];
    result.wrong_host = ports["wrong_host_port"];
    result.tls11 = ports["tls11_port"];
    result.plain = ports["plain_port"];
    result.chain = ports["chain_port"];
    result.non_ca_chain = ports["non_ca_chain_port"];
    result.self_signed = ports["self_signed_port"];
    result.silent = ports["silent_port"];
    result.scripted = ports["scripted_port"];
    result.ca_pem = ReadText(dir + "/ca.pem");
    result.other_ca_pem = ReadText(dir + "/other-ca.pem");
    result.intermediate_pem = ReadText(dir + "/intermediate.pem");
    if (result.good == 0 || result.ca_pem.empty()) NoServers("no state in " + dir);
    return result;
  }();
  return info;
}

std::size_t PeakMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

void ResetPeakMemory() {}

}  // namespace glent::helpers::http_test
