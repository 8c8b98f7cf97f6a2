// Stand-in for osquery's extension manager on the host: an Apache Thrift
// server (the library's own binary protocol, no framing) on the Unix socket
// that stands for the pipe "\\.\pipe\glent.em", serving the "query" call.
//
//   glent-osquery-standin --socket PATH --behaviour FILE [--log FILE]
//
// The behaviour file is JSON, read again for every call, so a test can
// change it between calls:
//   {"queries": {"<sql>": {"code": 0, "message": "OK", "rows": [{...}]}},
//    "default": {"code": 1, "message": "no such table"},
//    "hang": false,        answer nothing, keep the connection open
//    "exception": "",      answer with an EXCEPTION reply with this message
//    "no_status": false,   leave the status out of the reply
//    "extras": false}      add fields that osquery does not send
// A query that "queries" does not list gets "default" (code 1, "no such
// table" when absent). Each SQL text received is appended to the log file,
// one a line. Runs until SIGTERM or SIGINT.
#include <signal.h>
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "ExtensionManager.h"

namespace {

using apache::thrift::TApplicationException;
using nlohmann::json;

std::atomic<bool> g_stopping{false};

class Handler final : public glent::standin::ExtensionManagerIf {
 public:
  Handler(std::string behaviour, std::string log)
      : behaviour_(std::move(behaviour)), log_(std::move(log)) {}

  void query(glent::standin::ExtensionResponse& out, const std::string& sql) override {
    if (!log_.empty()) {
      std::lock_guard lock(mu_);
      std::ofstream(log_, std::ios::app) << sql << "\n";
    }
    const json b = Behaviour();
    if (b.value("hang", false)) {
      // Silent: no answer until stopped (at most two minutes).
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!g_stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (const std::string e = b.value("exception", ""); !e.empty()) {
      throw TApplicationException(TApplicationException::INTERNAL_ERROR, e);
    }
    json answer =
        b.contains("default") ? b["default"] : json{{"code", 1}, {"message", "no such table"}};
    if (b.contains("queries") && b["queries"].contains(sql)) answer = b["queries"][sql];

    out.status.code = answer.value("code", 0);
    out.status.message = answer.value("message", "");
    out.status.uuid = 42;
    if (!b.value("no_status", false)) out.__isset.status = true;
    for (const json& row : answer.value("rows", json::array())) {
      std::map<std::string, std::string> r;
      for (const auto& [k, v] : row.items()) r[k] = v.get<std::string>();
      out.response.push_back(std::move(r));
    }
    if (b.value("extras", false)) {
      out.status.__set_load(0.5);
      out.__set_extra({{"a", {1, 2, 3}}, {"b", {}}});
      glent::standin::ExtensionStatus old;
      old.code = 7;
      old.message = "earlier";
      old.__set_load(1.5);
      out.__set_history({old, old});
    }
  }

 private:
  json Behaviour() const {
    std::ifstream in(behaviour_);
    std::stringstream text;
    text << in.rdbuf();
    json b = json::parse(text.str(), nullptr, false);
    return b.is_object() ? b : json::object();
  }

  std::string behaviour_;
  std::string log_;
  std::mutex mu_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: glent-osquery-standin --socket PATH --behaviour FILE [--log FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path, behaviour, log;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--socket") {
      socket_path = argv[i + 1];
    } else if (arg == "--behaviour") {
      behaviour = argv[i + 1];
    } else if (arg == "--log") {
      log = argv[i + 1];
    } else {
      return Usage();
    }
  }
  if (socket_path.empty() || behaviour.empty() || argc % 2 == 0) return Usage();

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::remove(socket_path.c_str());

  using namespace apache::thrift;
  auto handler = std::make_shared<Handler>(behaviour, log);
  auto processor = std::make_shared<glent::standin::ExtensionManagerProcessor>(handler);
  auto server_socket = std::make_shared<transport::TServerSocket>(socket_path);
  server::TThreadedServer server(processor, server_socket,
                                 std::make_shared<transport::TBufferedTransportFactory>(),
                                 std::make_shared<protocol::TBinaryProtocolFactory>());
  std::thread serving([&] {
    try {
      server.serve();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "glent-osquery-standin: %s\n", e.what());
      std::_Exit(1);
    }
  });
  int sig = 0;
  sigwait(&stop_signals, &sig);
  g_stopping = true;
  server.stop();
  serving.join();
  std::remove(socket_path.c_str());
  return 0;
}
