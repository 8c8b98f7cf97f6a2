// A sandbox drive C: for the update lookup, the checkups and glent-doctor
// (host only): the install and data folders, roots.pem with the test CA, the
// osqueryd stand-in answering a hardware UUID, and the loopback HTTPS
// servers (one set per test program) standing in for the agent API of every
// region, whose answers each case sets.
#ifndef GLENT_INTERNAL_UPDATE_TESTS_SANDBOX_H_
#define GLENT_INTERNAL_UPDATE_TESTS_SANDBOX_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/http_testing.h"
#include "platform/tests/test_root.h"
#include "test_https_server.h"

namespace glent::testing {

class Sandbox : public platform::testing::TestRootFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  static test_server::Servers& Https();
  // The agent API host of a region ("", "us", "eu", "aus").
  static std::string Host(std::string_view region);
  static std::string InInstall(std::string_view name);
  static std::string InData(std::string_view name);

  void WriteConfig(const nlohmann::json& config);
  // The nine files the installation checkup expects, a byte each where the
  // sandbox has not put the real one (roots.pem, osqueryd.exe).
  void WriteInstallFiles();
  // What the osqueryd stand-in does: "exit N\n<output>" (see tools/).
  void SetOsquerydBehaviour(std::string_view behaviour);
  // Requests received for `path` since this case began.
  std::vector<nlohmann::json> RequestsTo(const std::string& path);
  // The host a request was sent to (its Host header without a port).
  static std::string HostOf(const nlohmann::json& request);

  // The host folder behind "C:\", for files of the harness.
  std::string HostFolder() const { return folder(); }
  int https_port() const;
  std::string uuid_ = "4C4C4544-0042-3010-8052-B7C04F4E3232";

 private:
  std::vector<std::unique_ptr<helpers::testing::ScopedConnectTo>> redirects_;
  std::map<std::string, std::size_t> seen_before_;
};

}  // namespace glent::testing

#endif  // GLENT_INTERNAL_UPDATE_TESTS_SANDBOX_H_
