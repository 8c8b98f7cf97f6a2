// glent-test-https-server: runs the loopback HTTPS servers of
// test_https_server.h for test programs in another process (the Windows
// tests under Wine).
//
//   glent-test-https-server --dir DIR [--name HOST]... [--wrong-name HOST]
//                           [--ca-cert FILE --ca-key FILE] [--idle-exit SECONDS]
//
// With --ca-cert and --ca-key (PEM files) the good and wrong_host
// certificates are issued by that CA instead of a test CA made for the run
// (make demo issues them from the CA whose certificate is the sandbox's
// roots.pem); DIR/ca.pem is then that CA's certificate.
//
// Writes DIR/ca.pem, DIR/other-ca.pem and DIR/intermediate.pem, then DIR/state (the ports, one
// "key=value" a line; it appears only once every server listens) and
// DIR/pid. Runs until SIGTERM or SIGINT, or until no request has come for
// --idle-exit seconds (default 900), so that a forgotten server ends.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "test_https_server.h"

namespace {

bool WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

int Usage() {
  std::fprintf(stderr,
               "usage: glent-test-https-server --dir DIR [--name HOST]... [--wrong-name HOST] "
               "[--ca-cert FILE --ca-key FILE] [--idle-exit SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  glent::test_server::Options options;
  double idle_exit = 900;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--dir") {
      dir = value;
    } else if (arg == "--name") {
      options.names.push_back(value);
    } else if (arg == "--wrong-name") {
      options.wrong_name = value;
    } else if (arg == "--ca-cert" || arg == "--ca-key") {
      std::string& pem = arg == "--ca-cert" ? options.ca_cert_pem : options.ca_key_pem;
      if (!ReadFile(value, pem)) {
        std::fprintf(stderr, "glent-test-https-server: cannot read %s\n", value.c_str());
        return 1;
      }
    } else if (arg == "--idle-exit") {
      idle_exit = std::atof(value.c_str());
    } else {
      return Usage();
    }
  }
  if (dir.empty()) return Usage();

  // Block the stop signals before any thread starts, so every thread
  // inherits the mask and only sigtimedwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto servers = glent::test_server::Servers::Start(options);
  if (!servers) {
    std::fprintf(stderr, "glent-test-https-server: %s\n", servers.error().message().c_str());
    return 1;
  }
  if (!WriteFileAtomically(dir + "/ca.pem", (*servers)->ca_pem()) ||
      !WriteFileAtomically(dir + "/other-ca.pem", (*servers)->other_ca_pem()) ||
      !WriteFileAtomically(dir + "/intermediate.pem", (*servers)->intermediate_pem()) ||
      !WriteFileAtomically(dir + "/pid", std::to_string(getpid()) + "\n") ||
      !WriteFileAtomically(dir + "/state", (*servers)->StateText())) {
    std::fprintf(stderr, "glent-test-https-server: cannot write to %s\n", dir.c_str());
    return 1;
  }

  const timespec tick{1, 0};
  while ((*servers)->IdleSeconds() < idle_exit) {
    const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  servers->reset();
  std::remove((dir + "/state").c_str());
  std::remove((dir + "/pid").c_str());
  return 0;
}
