#include "internal/update/tests/sandbox.h"

#include <cstdlib>
#include <filesystem>

#include "internal/helpers/paths.h"
#include "internal/regions/endpoints.h"
#include "internal/regions/region.h"
#include "platform/fs.h"
#include "platform/host_path.h"
#include "platform/path.h"

namespace glent::testing {
namespace {

namespace fs = std::filesystem;

// Maps a sandbox path to the host file system; a failure is reported through EXPECT and yields an
// empty path.
fs::path Native(std::string_view path) {
  Result<std::string> host = platform::HostPath(path);
  EXPECT_TRUE(host) << host.error().message();
  return fs::path(host.value_or(""));
}

}  // namespace

test_server::Servers& Sandbox::Https() {
  // Initialized once, on first use; the servers answer to the host names of the regions "", "eu"
  // and "aus".
  static test_server::Servers* const servers = [] {
    test_server::Options options;
    for (const char* region : {"", "eu", "aus"}) options.names.push_back(Host(region));
    auto started = test_server::Servers::Start(options);
    if (!started) {
      ADD_FAILURE() << "cannot start the test servers: " << started.error().message();
      // Every case depends on these servers, so the program stops instead of running cases that
      // cannot pass.
      std::abort();
    }
    return started->release();  // lives until the program ends
  }();
  return *servers;
}

std::string Sandbox::Host(std::string_view region) {
  // The region must parse; FromString's result is dereferenced without a check.
  return regions::OsqueryURL(*regions::FromString(region));
}

std::string Sandbox::InInstall(std::string_view name) {
  return platform::JoinPath(helpers::kInstallFolder, name);
}
std::string Sandbox::InData(std::string_view name) {
  return platform::JoinPath(helpers::kDataFolder, name);
}

int Sandbox::https_port() const { return Https().ports().good; }

void Sandbox::SetUp() {
  TestRootFixture::SetUp();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(platform::MakeDirectories(helpers::kInstallFolder));
  ASSERT_TRUE(platform::MakeDirectories(helpers::kDataFolder));
  ASSERT_TRUE(platform::WriteFile(InInstall("roots.pem"), Https().ca_pem()));
  for (const char* region : {"", "eu", "aus"}) {
    // Connections to each region's host go to the local server's good port while the case runs.
    redirects_.push_back(
        std::make_unique<helpers::testing::ScopedConnectTo>(Host(region), Https().ports().good));
  }
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  fs::copy_file(bin / "osqueryd-standin", Native(InInstall("osqueryd.exe")),
                fs::copy_options::overwrite_existing);
  SetOsquerydBehaviour("exit 0\n[{\"uuid\":\"" + uuid_ + "\"}]");
  for (const char* path : {"/", "/target", "/doctor"}) {
    // The baseline is taken before the case sends anything; RequestsTo skips these earlier
    // requests.
    seen_before_[path] = nlohmann::json::parse(Https().RequestsTo(path)).size();
  }
  Https().SetAnswer("/", 200, "ok");
}

void Sandbox::TearDown() {
  redirects_.clear();
  TestRootFixture::TearDown();
}

void Sandbox::WriteInstallFiles() {
  for (const char* name :
       {"enrollui.exe", "glent-agent.exe", "glent-cli.exe", "ignition.exe", "osquery-glent.ext.exe",
        "osqueryd.exe", "overseer.exe", "refresher.exe", "roots.pem"}) {
    if (!platform::Stat(InInstall(name))) {
      ASSERT_TRUE(platform::WriteFile(InInstall(name), "x"));
    }
  }
}

void Sandbox::WriteConfig(const nlohmann::json& config) {
  ASSERT_TRUE(platform::WriteFile(InData("glent.conf"), config.dump()));
}

void Sandbox::SetOsquerydBehaviour(std::string_view behaviour) {
  ASSERT_TRUE(platform::WriteFile(InInstall("osqueryd.behaviour"), behaviour));
}

std::vector<nlohmann::json> Sandbox::RequestsTo(const std::string& path) {
  const nlohmann::json all = nlohmann::json::parse(Https().RequestsTo(path));
  std::vector<nlohmann::json> out;
  // A path that SetUp did not record starts from 0 through operator[], so all of its requests are
  // returned.
  for (std::size_t i = seen_before_[path]; i < all.size(); ++i) out.push_back(all[i]);
  return out;
}

std::string Sandbox::HostOf(const nlohmann::json& request) {
  // Header values are arrays, and the first one is read; a request without a Host header gives "".
  // A port after ':' is cut off.
  std::string host = request["headers"].value("Host", nlohmann::json::array({""}))[0];
  return host.substr(0, host.find(':'));
}

}  // namespace glent::testing
