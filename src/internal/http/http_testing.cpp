/*
 * Built only with GLENT_TEST_HOOKS, this keeps a process-wide table, guarded by one mutex, that
 * maps host names, lower-cased, to ports. SetConnectTo, ClearConnectTo and ConnectToPort write and
 * read it, and ScopedConnectTo restores a host's earlier entry, or removes it, when it ends.
 */
#include "internal/http/http_testing.h"

#if defined(GLENT_TEST_HOOKS)

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace glent::helpers::testing {
namespace {

struct ConnectToTable {
  std::mutex mu;
  std::map<std::string, int, std::less<>> ports;
};

// Never destroyed: a request on a detached thread (a telemetry send) may
// still look its host up while the program exits.
ConnectToTable& Table() {
  static ConnectToTable* const table = new ConnectToTable();
  return *table;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Lowers ASCII letters only, so "Example.TEST" and "example.test" share one entry.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

void SetConnectTo(std::string_view host, int port) {
  std::lock_guard lock(Table().mu);
  Table().ports[Lower(host)] = port;
}

void ClearConnectTo() {
  std::lock_guard lock(Table().mu);
  Table().ports.clear();
}

std::optional<int> ConnectToPort(std::string_view host) {
  std::lock_guard lock(Table().mu);
  const auto it = Table().ports.find(Lower(host));
  if (it == Table().ports.end()) return std::nullopt;
  return it->second;
}

ScopedConnectTo::ScopedConnectTo(std::string_view host, int port)
    : host_(host), previous_(ConnectToPort(host)) {
  SetConnectTo(host, port);
}

ScopedConnectTo::~ScopedConnectTo() {
  if (previous_) {
    SetConnectTo(host_, *previous_);
  } else {
    std::lock_guard lock(Table().mu);
    Table().ports.erase(Lower(host_));
  }
}

}  // namespace glent::helpers::testing

#endif  // GLENT_TEST_HOOKS
