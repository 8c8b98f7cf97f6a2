// libcurl writes the TLS secrets of every connection to the file that
// SSLKEYLOGFILE names (opening it, world-readable, as the first client is
// made): enough to decrypt a captured "/doctor?node_key=..." exchange. The
// agent's client never writes them, whatever the environment says, as it
// takes no proxy from there either. A program of its own: libcurl reads the
// setting once, when the first client of the process is made. Host only.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "internal/http/http.h"
#include "internal/http/http_testing.h"
#include "internal/regions/endpoints.h"
#include "test_https_server.h"

namespace glent::helpers {
namespace {

TEST(HttpKeyLogTest, SslKeyLogFileGetsNoSecrets) {
  char folder_template[] = "/tmp/glent-key-log-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;
  const std::string key_log = (folder / "keys.log").string();
  ASSERT_EQ(setenv("SSLKEYLOGFILE", key_log.c_str(), 1), 0);

  const std::string host = regions::OsqueryURL(regions::Region());
  test_server::Options options;
  options.names.push_back(host);
  Result<std::unique_ptr<test_server::Servers>> servers = test_server::Servers::Start(options);
  ASSERT_TRUE(servers.has_value()) << servers.error().message();
  const std::string bundle = (folder / "roots.pem").string();
  std::ofstream(bundle) << (*servers)->ca_pem();

  Result<std::unique_ptr<HttpClient>> client = MakeClient(bundle, true);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  {
    testing::ScopedConnectTo to(host, (*servers)->ports().good);
    Result<Response> answer = (*client)->Get("https://" + host + "/doctor?node_key=k");
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(key_log)) << "libcurl opened the key log";
  // The environment is left as it was, for the programs this one starts.
  ASSERT_NE(std::getenv("SSLKEYLOGFILE"), nullptr);
  EXPECT_EQ(std::string(std::getenv("SSLKEYLOGFILE")), key_log);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace glent::helpers
