// Runs the extension-manager stand-in (tools/osquery-standin, Apache Thrift)
// on the pipe "\\.\pipe\glent.em" of the current drive C: (the test's
// GLENT_SYSROOT). Host only.
#ifndef GLENT_INTERNAL_OSQUERY_TESTS_STANDIN_H_
#define GLENT_INTERNAL_OSQUERY_TESTS_STANDIN_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace glent::osquery::testing {

class Standin {
 public:
  // Starts the stand-in from the folder of the running program and waits
  // until it accepts connections; null (and a test failure) when it cannot.
  // `host_dir` is a host folder for its behaviour and log files.
  static std::unique_ptr<Standin> Start(const std::string& host_dir,
                                        const nlohmann::json& behaviour);
  virtual ~Standin() = default;
  // Replaces the behaviour; the next call reads it.
  virtual void SetBehaviour(const nlohmann::json& behaviour) = 0;
  // The SQL texts received so far.
  virtual std::vector<std::string> Queries() const = 0;
};

// A behaviour answering `sql` with code 0 and `rows`.
nlohmann::json Answer(const std::string& sql, const nlohmann::json& rows);

}  // namespace glent::osquery::testing

#endif  // GLENT_INTERNAL_OSQUERY_TESTS_STANDIN_H_
