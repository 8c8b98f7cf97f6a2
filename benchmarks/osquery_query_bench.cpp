// One "query" round trip to the Apache Thrift extension-manager stand-in
// over its Unix socket: our own codec and pipe client against Apache
// Thrift's own C++ client (TSocket, TBufferedTransport, TBinaryProtocol)
// generated from the same IDL.
//
//   *_NewConnection     connect, one query, close: what the checkups do
//   *_ReusedConnection  one query on a connection kept open
//
// Our client bounds the connect and every read and write in time, as it
// must with a peer it does not control; the anchor is Apache Thrift's client
// with the same limits (TSocket's connect, receive and send time-outs, which
// it keeps with SO_RCVTIMEO and SO_SNDTIMEO). Its client without limits,
// which may wait for ever, is measured too.
//
// The repetitions of all four run in random interleaving and the figures
// are medians, so a change of the machine's load during the run weighs on
// ours and Apache Thrift's alike.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ExtensionManager.h"
#include "bench_report.h"
#include "internal/osquery/extension_manager.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr const char* kSql = "select node_key from osquery_info;";

struct Setup {
  Setup() {
    char pattern[] = "/tmp/glent-osquery-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    fs::create_directories(root / "pipe");
    socket = (root / "pipe" / "glent.em").string();
    std::ofstream(root / "behaviour.json")
        << R"({"queries":{"select node_key from osquery_info;":{"code":0,"message":"OK",)"
           R"("rows":[{"node_key":"nk-0123456789abcdef"}]}}})";
    setenv("GLENT_SYSROOT", root.c_str(), 1);
    const std::string program =
        (fs::read_symlink("/proc/self/exe").parent_path() / "glent-osquery-standin").string();
    const std::string behaviour = (root / "behaviour.json").string();
    const char* argv[] = {program.c_str(), "--socket",        socket.c_str(),
                          "--behaviour",   behaviour.c_str(), nullptr};
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      std::abort();
    }
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Setup() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  fs::path root;
  std::string socket;
  pid_t pid = -1;
};

Setup& GetSetup() {
  static Setup setup;
  return setup;
}

bool CheckOurs(const glent::Result<glent::osquery::ExtensionResponse>& r) {
  return r && !r->response.empty() && r->response[0].at("node_key") == "nk-0123456789abcdef";
}

void BM_OurCodec_NewConnection(benchmark::State& state) {
  GetSetup();
  for (auto _ : state) {
    auto client =
        glent::osquery::ExtensionManagerClient::Open(glent::osquery::kExtensionManagerPipe);
    if (!client || !CheckOurs((*client)->Query(kSql))) {
      state.SkipWithError("query failed");
      break;
    }
  }
}
BENCHMARK(BM_OurCodec_NewConnection)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(glent::bench::TakeTurns);

// Apache Thrift's socket to the stand-in, with our client's time limits
// unless `bounded` is false.
std::shared_ptr<apache::thrift::transport::TSocket> ThriftSocket(bool bounded) {
  auto socket = std::make_shared<apache::thrift::transport::TSocket>(GetSetup().socket);
  if (bounded) {
    const glent::osquery::ClientTimeouts limits;
    socket->setConnTimeout(static_cast<int>(limits.connect.count()));
    socket->setRecvTimeout(static_cast<int>(limits.io.count()));
    socket->setSendTimeout(static_cast<int>(limits.io.count()));
  }
  return socket;
}

void ApacheThriftNewConnection(benchmark::State& state, bool bounded) {
  using namespace apache::thrift;
  for (auto _ : state) {
    auto socket = ThriftSocket(bounded);
    auto buffered = std::make_shared<transport::TBufferedTransport>(socket);
    auto protocol = std::make_shared<protocol::TBinaryProtocol>(buffered);
    glent::standin::ExtensionManagerClient client(protocol);
    glent::standin::ExtensionResponse response;
    try {
      buffered->open();
      client.query(response, kSql);
      buffered->close();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(response);
  }
}
void BM_ApacheThrift_NewConnection(benchmark::State& state) {
  ApacheThriftNewConnection(state, true);
}
void BM_ApacheThriftUnbounded_NewConnection(benchmark::State& state) {
  ApacheThriftNewConnection(state, false);
}
BENCHMARK(BM_ApacheThrift_NewConnection)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(glent::bench::TakeTurns);
BENCHMARK(BM_ApacheThriftUnbounded_NewConnection)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(glent::bench::TakeTurns);

void BM_OurCodec_ReusedConnection(benchmark::State& state) {
  GetSetup();
  auto client = glent::osquery::ExtensionManagerClient::Open(glent::osquery::kExtensionManagerPipe);
  if (!client) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    if (!CheckOurs((*client)->Query(kSql))) {
      state.SkipWithError("query failed");
      break;
    }
  }
}
BENCHMARK(BM_OurCodec_ReusedConnection)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(glent::bench::TakeTurns);

void ApacheThriftReusedConnection(benchmark::State& state, bool bounded) {
  using namespace apache::thrift;
  auto socket = ThriftSocket(bounded);
  auto buffered = std::make_shared<transport::TBufferedTransport>(socket);
  auto protocol = std::make_shared<protocol::TBinaryProtocol>(buffered);
  glent::standin::ExtensionManagerClient client(protocol);
  try {
    buffered->open();
    for (auto _ : state) {
      glent::standin::ExtensionResponse response;
      client.query(response, kSql);
      benchmark::DoNotOptimize(response);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
void BM_ApacheThrift_ReusedConnection(benchmark::State& state) {
  ApacheThriftReusedConnection(state, true);
}
void BM_ApacheThriftUnbounded_ReusedConnection(benchmark::State& state) {
  ApacheThriftReusedConnection(state, false);
}
BENCHMARK(BM_ApacheThrift_ReusedConnection)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(glent::bench::TakeTurns);
BENCHMARK(BM_ApacheThriftUnbounded_ReusedConnection)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(glent::bench::TakeTurns);

}  // namespace

int main(int argc, char** argv) {
  return glent::bench::RunInterleavedAndReport(
      argc, argv,
      {
          glent::bench::Figure("osquery query round trip, new connection",
                               "BM_OurCodec_NewConnection")
              .Vs("Apache Thrift's C++ client, our time limits", "BM_ApacheThrift_NewConnection")
              .Unit("us")
              .Goal("no slower"),
          glent::bench::Figure("osquery query round trip, new connection",
                               "BM_OurCodec_NewConnection")
              .Vs("Apache Thrift's C++ client, no time limits",
                  "BM_ApacheThriftUnbounded_NewConnection")
              .Unit("us"),
          glent::bench::Figure("osquery query round trip, kept connection",
                               "BM_OurCodec_ReusedConnection")
              .Vs("Apache Thrift's C++ client, our time limits", "BM_ApacheThrift_ReusedConnection")
              .Unit("us")
              .Goal("no slower"),
          glent::bench::Figure("osquery query round trip, kept connection",
                               "BM_OurCodec_ReusedConnection")
              .Vs("Apache Thrift's C++ client, no time limits",
                  "BM_ApacheThriftUnbounded_ReusedConnection")
              .Unit("us"),
      });
}
