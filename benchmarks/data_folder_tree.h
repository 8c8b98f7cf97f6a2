// An agent's data folder after a while, for the benchmarks of agentsvc's
// start and of the data folder's check: the osquery database (RocksDB: 400
// table files of 1 MiB, sparse so that they take no room, and its small
// files), 40 results logs and the agent's own files; some 450 entries.
#ifndef GLENT_BENCHMARKS_DATA_FOLDER_TREE_H_
#define GLENT_BENCHMARKS_DATA_FOLDER_TREE_H_

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace glent::bench {

inline constexpr int kDatabaseFiles = 400;

inline void MakeDataFolderTree(const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  const fs::path db = data / "osquery.db";
  fs::create_directories(db);
  fs::create_directories(data / "log");
  for (int i = 0; i < kDatabaseFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%06d.sst", i + 1);
    std::ofstream(db / name).close();
    fs::resize_file(db / name, 1 << 20);
  }
  for (const char* name :
       {"CURRENT", "IDENTITY", "LOCK", "LOG", "MANIFEST-000005", "OPTIONS-000007"}) {
    std::ofstream(db / name) << "x\n";
  }
  for (int i = 0; i < 40; ++i) {
    std::ofstream(data / "log" / ("osqueryd.results.log." + std::to_string(i))) << "{}\n";
  }
  for (const char* name : {"glent.conf", "uuid.txt", "lastTelemetryAttempt"}) {
    std::ofstream(data / name) << "x\n";
  }
}

}  // namespace glent::bench

#endif  // GLENT_BENCHMARKS_DATA_FOLDER_TREE_H_
