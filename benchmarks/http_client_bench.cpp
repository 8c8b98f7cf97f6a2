// A pinned HTTPS GET on loopback, against the curl command-line tool doing
// the same request with the same CA bundle. The servers are the tests'
// (tools/test-https-server), started in this process; the address names
// "localhost", which the test certificate carries, since release builds have
// no connect-to hook.
//
//   PinnedGetReusedClient  one client for every request: the connection and
//                          its TLS session stay open, as for a caller that
//                          keeps its client
//   PinnedGetNewClient     MakeClient (bundle read and parsed) and a fresh
//                          TLS handshake per request, as for the agent's
//                          callers, which make a client per operation
//   CurlCommandLine        `curl --cacert` per request: a new process and a
//                          fresh handshake each time
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "internal/http/http.h"
#include "platform/fs.h"
#include "test_https_server.h"

extern char** environ;

namespace {

// The servers and a bundle file with the test CA, made once per run and
// removed at its end.
struct Setup {
  Setup() {
    auto started = glent::test_server::Servers::Start({});
    if (!started) std::abort();
    servers = std::move(*started);
    glent::Result<std::string> made = glent::platform::MakeTempDirectory("glent-http-bench-");
    if (!made) std::abort();
    dir = *made;
    // A host path as it is: the curl tool gets it too.
    bundle = dir + "/roots.pem";
    if (!glent::platform::WriteFile(bundle, servers->ca_pem())) std::abort();
    url = "https://localhost:" + std::to_string(servers->ports().good) + "/echo";
  }
  ~Setup() { (void)glent::platform::RemoveAll(dir); }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  std::unique_ptr<glent::test_server::Servers> servers;
  std::string dir;
  std::string bundle;
  std::string url;
};

const Setup& GetSetup() {
  static const Setup setup;
  return setup;
}

void PinnedGetReusedClient(benchmark::State& state) {
  const Setup& setup = GetSetup();
  auto client = glent::helpers::MakeClient(setup.bundle, true);
  if (!client) {
    state.SkipWithError(client.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto answer = (*client)->Get(setup.url);
    if (!answer || answer->status != 200) {
      state.SkipWithError(answer ? "unexpected status" : answer.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->body.size());
  }
}
BENCHMARK(PinnedGetReusedClient)->Unit(benchmark::kMicrosecond);

void PinnedGetNewClient(benchmark::State& state) {
  const Setup& setup = GetSetup();
  for (auto _ : state) {
    auto client = glent::helpers::MakeClient(setup.bundle, true);
    if (!client) {
      state.SkipWithError(client.error().message().c_str());
      return;
    }
    auto answer = (*client)->Get(setup.url);
    if (!answer || answer->status != 200) {
      state.SkipWithError(answer ? "unexpected status" : answer.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->body.size());
  }
}
BENCHMARK(PinnedGetNewClient)->Unit(benchmark::kMicrosecond);

void CurlCommandLine(benchmark::State& state) {
  const Setup& setup = GetSetup();
  std::vector<std::string> args = {"curl",      "--silent",  "--fail",       "--output",
                                   "/dev/null", "--cacert",  setup.bundle,   "--noproxy",
                                   "*",         "--http1.1", "--compressed", setup.url};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start curl");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
}
BENCHMARK(CurlCommandLine)->Unit(benchmark::kMicrosecond);

}  // namespace

GLENT_BENCHMARK_MAIN({
    glent::bench::Figure("pinned GET, new client per request", "PinnedGetNewClient")
        .Vs("curl --cacert, a process per request", "CurlCommandLine"),
    glent::bench::Figure("pinned GET, one client kept", "PinnedGetReusedClient")
        .Vs("curl --cacert, a process per request", "CurlCommandLine"),
})
